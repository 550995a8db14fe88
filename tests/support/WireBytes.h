// Building and reading the bytes of an FTDC session on the wire: FTDC packages, the
// compress header and XMP frames.
#ifndef TESTS_SUPPORT_WIRE_BYTES_H
#define TESTS_SUPPORT_WIRE_BYTES_H

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

inline std::string Bytes(std::initializer_list<int> values)
{
	std::string text;
	for (int value : values)
		text.push_back(static_cast<char>(value));
	return text;
}

// "00 02 00 00 05 00"
inline std::string Hex(const std::string &bytes)
{
	std::string text;
	char unit[4];
	for (size_t i = 0; i < bytes.size(); i++) {
		snprintf(unit, sizeof(unit), i == 0 ? "%02X" : " %02X", static_cast<unsigned char>(bytes[i]));
		text += unit;
	}
	return text;
}

inline void PutBE16(std::string &out, uint16_t value)
{
	out.push_back(static_cast<char>(value >> 8));
	out.push_back(static_cast<char>(value));
}

inline void PutBE32(std::string &out, uint32_t value)
{
	for (int shift = 24; shift >= 0; shift -= 8)
		out.push_back(static_cast<char>(value >> shift));
}

inline uint32_t GetBE(const std::string &bytes, size_t offset, int width)
{
	uint32_t value = 0;
	for (int i = 0; i < width; i++)
		value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
	return value;
}

// A version-10 FTDC package: 32-byte header, then the content.
inline std::string FtdcPackage(uint32_t tid, uint16_t series, uint32_t sequenceNo, const std::string &content,
	uint8_t type = 0, uint8_t chain = 'L', uint32_t requestId = 0)
{
	std::string out;
	out.push_back(10);
	out.push_back(static_cast<char>(type));
	out.push_back(32);
	out.push_back(static_cast<char>(chain));
	PutBE16(out, static_cast<uint16_t>(content.size()));
	PutBE16(out, series);
	PutBE32(out, tid);
	PutBE32(out, sequenceNo);
	PutBE32(out, requestId);
	PutBE32(out, 0);
	PutBE32(out, 0);
	PutBE32(out, 0);
	return out + content;
}

// A field list with one field: [FieldID][size][payload].
inline std::string FieldEntry(uint16_t fieldID, const std::string &payload)
{
	std::string out;
	PutBE16(out, fieldID);
	PutBE16(out, static_cast<uint16_t>(payload.size()));
	return out + payload;
}

// A content with FTDC-like zero padding: the number as text in a 40-byte field.
inline std::string NumberedContent(uint32_t number)
{
	std::string payload(40, '\0');
	std::string digits = std::to_string(number);
	payload.replace(0, digits.size(), digits);
	return FieldEntry(0x3001, payload);
}

// An XMP frame: 4-byte header, optional extension (tag, data), content.
inline std::string XmpFrame(uint8_t type, const std::string &content, const std::string &extension = std::string())
{
	std::string out;
	out.push_back(static_cast<char>(type));
	out.push_back(static_cast<char>(extension.size()));
	PutBE16(out, static_cast<uint16_t>(content.size()));
	return out + extension + content;
}

// An FTDC package as an FTDC session sends it: XMP type 2, compress header 01 00.
inline std::string SessionFrame(const std::string &ftdc)
{
	return XmpFrame(2, Bytes({1, 0}) + ftdc);
}

struct TXmpFrame
{
	uint8_t type;
	std::string extension;
	std::string content;
};

// Cuts a byte stream into XMP frames; a cut-short tail is left out.
inline std::vector<TXmpFrame> ParseXmp(const std::string &stream)
{
	std::vector<TXmpFrame> frames;
	size_t pos = 0;
	while (stream.size() - pos >= 4) {
		size_t extension = static_cast<unsigned char>(stream[pos + 1]);
		size_t content = GetBE(stream, pos + 2, 2);
		if (stream.size() - pos < 4 + extension + content)
			break;
		TXmpFrame frame;
		frame.type = static_cast<uint8_t>(stream[pos]);
		frame.extension = stream.substr(pos + 4, extension);
		frame.content = stream.substr(pos + 4 + extension, content);
		frames.push_back(frame);
		pos += 4 + extension + content;
	}
	return frames;
}

// The FTDC packages of a session's byte stream (compress method 0 only), in order.
inline std::vector<std::string> ParseSessionPackages(const std::string &stream)
{
	std::vector<std::string> packages;
	for (const TXmpFrame &frame : ParseXmp(stream)) {
		if (frame.type == 2 && frame.content.size() >= 2 && frame.content[0] == 1 && frame.content[1] == 0)
			packages.push_back(frame.content.substr(2));
	}
	return packages;
}

inline uint16_t FtdcSeries(const std::string &package)
{
	return static_cast<uint16_t>(GetBE(package, 6, 2));
}
inline uint32_t FtdcTid(const std::string &package)
{
	return GetBE(package, 8, 4);
}
inline uint32_t FtdcSequenceNo(const std::string &package)
{
	return GetBE(package, 12, 4);
}
inline uint16_t FtdcContentLength(const std::string &package)
{
	return static_cast<uint16_t>(GetBE(package, 4, 2));
}

#endif
