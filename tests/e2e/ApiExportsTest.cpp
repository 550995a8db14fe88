// What the two shipped libraries offer an application, checked the way an application
// meets them: this program includes only the public headers and links only the two
// shared libraries.
//
// Each library's dynamic symbol table (read from the file itself) defines exactly its
// API class's factory, version and special members with the class's typeinfo and
// vtable (and, where emitted, its callback class's typeinfo), the deep-supervise API, and
// the depth-market-data record's constructor: nothing of the framework, whose second copy
// would otherwise bind to the first.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cxxabi.h>
#include <elf.h>
#include <set>
#include <string>
#include <vector>

#include "QorvFtdcMduserApi.h"
#include "QorvFtdcTraderApi.h"

namespace {

const char *const VERSION_TEXT = "Win32 Zavel_Brevant_3.04 Q731";

std::vector<char> ReadFile(const char *path)
{
	std::vector<char> bytes;
	FILE *file = fopen(path, "rb");
	if (file == nullptr)
		return bytes;
	char buffer[65536];
	size_t n;
	while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
		bytes.insert(bytes.end(), buffer, buffer + n);
	fclose(file);
	return bytes;
}

std::string Demangle(const char *name)
{
	int status = 0;
	char *text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
	if (status != 0 || text == nullptr)
		return name;
	std::string demangled = text;
	free(text);
	return demangled;
}

// The demangled names of the global and weak symbols the file's dynamic symbol table
// defines; an error text in *error when the file is no 64-bit ELF file with one.
std::set<std::string> DefinedDynamicSymbols(const char *path, std::string *error)
{
	std::set<std::string> names;
	std::vector<char> file = ReadFile(path);
	auto fits = [&](uint64_t offset, uint64_t size) { return offset <= file.size() && size <= file.size() - offset; };
	if (!fits(0, sizeof(Elf64_Ehdr)) || memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
		file[EI_CLASS] != ELFCLASS64) {
		*error = std::string("not a 64-bit ELF file: ") + path;
		return names;
	}
	Elf64_Ehdr header;
	memcpy(&header, file.data(), sizeof(header));
	if (header.e_shentsize != sizeof(Elf64_Shdr) || !fits(header.e_shoff, uint64_t(header.e_shnum) * sizeof(Elf64_Shdr))) {
		*error = "bad section headers";
		return names;
	}
	std::vector<Elf64_Shdr> sections(header.e_shnum);
	memcpy(sections.data(), file.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
	for (const Elf64_Shdr &section : sections) {
		if (section.sh_type != SHT_DYNSYM)
			continue;
		if (section.sh_link >= sections.size() || section.sh_entsize != sizeof(Elf64_Sym) ||
			!fits(section.sh_offset, section.sh_size)) {
			*error = "bad dynamic symbol table";
			return names;
		}
		const Elf64_Shdr &strings = sections[section.sh_link];
		if (!fits(strings.sh_offset, strings.sh_size) || strings.sh_size == 0) {
			*error = "bad dynamic string table";
			return names;
		}
		const char *text = file.data() + strings.sh_offset;
		for (uint64_t i = 1; i < section.sh_size / sizeof(Elf64_Sym); i++) {
			Elf64_Sym symbol;
			memcpy(&symbol, file.data() + section.sh_offset + i * sizeof(Elf64_Sym), sizeof(symbol));
			int binding = ELF64_ST_BIND(symbol.st_info);
			if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK))
				continue;
			if (symbol.st_name >= strings.sh_size || memchr(text + symbol.st_name, '\0', strings.sh_size - symbol.st_name) == nullptr) {
				*error = "bad symbol name";
				return names;
			}
			names.insert(Demangle(text + symbol.st_name));
		}
		return names;
	}
	*error = std::string("no dynamic symbol table: ") + path;
	return names;
}

// The deep-supervise API and the record constructor, exported by both libraries.
std::set<std::string> CommonExports()
{
	return {
		"CFTDQorvDepthMarketDataField::CFTDQorvDepthMarketDataField()",
		"zelvo_deep_supervise::CDeepSuperviseUserApi::CreateDeepSuperviseUserApi()",
		"zelvo_deep_supervise::CDeepSuperviseUserApi::EncryptData(char const*, int, "
		"zelvo_deep_supervise::DS_ENCRYPT_TYPE, char*, int, int&)",
		"zelvo_deep_supervise::CDeepSuperviseUserApi::CDeepSuperviseUserApi()",
		"zelvo_deep_supervise::CDeepSuperviseUserApi::CDeepSuperviseUserApi(zelvo_deep_supervise::"
		"CDeepSuperviseUserApi const&)",
		"zelvo_deep_supervise::CDeepSuperviseUserApi::CDeepSuperviseUserApi(zelvo_deep_supervise::"
		"CDeepSuperviseUserApi&&)",
		"zelvo_deep_supervise::CDeepSuperviseUserApi::~CDeepSuperviseUserApi()",
		"zelvo_deep_supervise::CDeepSuperviseUserApi::operator=(zelvo_deep_supervise::CDeepSuperviseUserApi const&)",
		"zelvo_deep_supervise::CDeepSuperviseUserApi::operator=(zelvo_deep_supervise::CDeepSuperviseUserApi&&)",
		"typeinfo for zelvo_deep_supervise::CDeepSuperviseUserApi",
		"typeinfo name for zelvo_deep_supervise::CDeepSuperviseUserApi",
		"vtable for zelvo_deep_supervise::CDeepSuperviseUserApi",
	};
}

// An API class's factory, version and special members with its typeinfo and vtable.
std::set<std::string> ApiClassExports(const std::string &name, const std::string &factory)
{
	std::set<std::string> exports = CommonExports();
	for (const std::string &symbol : {
			 name + "::" + factory + "(char const*)",
			 name + "::GetVersion(int&, int&)",
			 name + "::" + name + "()",
			 name + "::" + name + "(" + name + " const&)",
			 name + "::~" + name + "()",
			 name + "::operator=(" + name + " const&)",
			 "typeinfo for " + name,
			 "typeinfo name for " + name,
			 "vtable for " + name,
		 })
		exports.insert(symbol);
	return exports;
}

// The callback class's typeinfo: API as well, but a library has it only when its code
// needs it (the sanitizer builds do), since the class is defined in the header.
std::set<std::string> OptionalExports(const std::string &spi)
{
	return {"typeinfo for " + spi, "typeinfo name for " + spi};
}

std::string Differences(const std::set<std::string> &actual, const std::set<std::string> &expected,
	const std::set<std::string> &optional)
{
	std::string text;
	for (const std::string &name : actual) {
		if (expected.count(name) == 0 && optional.count(name) == 0)
			text += "  exported but not API: " + name + "\n";
	}
	for (const std::string &name : expected) {
		if (actual.count(name) == 0)
			text += "  API but not exported: " + name + "\n";
	}
	return text;
}

} // namespace

TEST(ApiExports, EachLibraryDefinesExactlyItsApiInItsDynamicSymbolTable)
{
	struct
	{
		const char *path;
		std::set<std::string> expected;
		std::set<std::string> optional;
	} libraries[] = {
		{TRADER_LIBRARY_PATH, ApiClassExports("CQorvFtdcTraderApi", "CreateFtdcTraderApi"),
			OptionalExports("CQorvFtdcTraderSpi")},
		{MDUSER_LIBRARY_PATH, ApiClassExports("CQorvFtdcMduserApi", "CreateFtdcMduserApi"),
			OptionalExports("CQorvFtdcMduserSpi")},
	};
	for (const auto &library : libraries) {
		SCOPED_TRACE(library.path);
		std::string error;
		std::set<std::string> defined = DefinedDynamicSymbols(library.path, &error);
		ASSERT_EQ(error, "");
		EXPECT_EQ(Differences(defined, library.expected, library.optional), "");
	}
}

TEST(ApiExports, BothLibrariesGiveTheSameVersion)
{
	int major = 0, minor = 0;
	const char *trader = CQorvFtdcTraderApi::GetVersion(major, minor);
	EXPECT_EQ(major, 3);
	EXPECT_EQ(minor, 4);
	ASSERT_NE(trader, nullptr);
	EXPECT_STREQ(trader, VERSION_TEXT);

	major = minor = -1;
	const char *mduser = CQorvFtdcMduserApi::GetVersion(major, minor);
	EXPECT_EQ(major, 3);
	EXPECT_EQ(minor, 4);
	ASSERT_NE(mduser, nullptr);
	EXPECT_STREQ(mduser, VERSION_TEXT);
}
