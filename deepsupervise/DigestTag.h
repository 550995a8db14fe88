// The digest tag that seals an encrypted text: 16 letters and digits computed from a
// selection of the text's characters, with the constants chosen at build time.
#ifndef DS_DIGEST_TAG_H
#define DS_DIGEST_TAG_H

#include <cstddef>

namespace zelvo_deep_supervise {

const int DIGEST_TAG_LENGTH = 16;

// Writes the 16 tag characters of the first length characters of text (no terminator).
void ComputeDigestTag(const char *text, size_t length, char tag[DIGEST_TAG_LENGTH]);

} // namespace zelvo_deep_supervise

#endif
