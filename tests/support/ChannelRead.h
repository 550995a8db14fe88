// Reads a non-blocking channel until count bytes arrived or it failed.
#ifndef TESTS_SUPPORT_CHANNEL_READ_H
#define TESTS_SUPPORT_CHANNEL_READ_H

#include <string>

#include "network/Channel.h"
#include "support/WaitFor.h"

inline std::string ReadAll(zelvo_zrk::CChannel *channel, size_t count)
{
	std::string text;
	char buffer[512];
	WaitFor([&] {
		int n = channel->Read(sizeof(buffer), buffer);
		if (n > 0)
			text.append(buffer, static_cast<size_t>(n));
		return text.size() >= count || n < 0;
	});
	return text;
}

#endif
