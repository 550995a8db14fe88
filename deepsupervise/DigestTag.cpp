/*
 * Builds the tag by picking characters of the text at fixed steps, hashing that fixed-size
 * selection with MD5 and mapping each digest byte onto the 62-character alphabet.
 */
#include "deepsupervise/DigestTag.h"

#include <vector>

#include "deepsupervise/DeepSuperviseSettings.h"
#include "deepsupervise/RsaCrypto.h"

namespace zelvo_deep_supervise {

static_assert(sizeof(DS_TAG_ALPHABET) == 63, "the tag alphabet holds 62 characters");
static_assert(DS_TAG_POSITION_STEP >= 1 && DS_TAG_SELECTED_COUNT >= 1, "tag selection constants");

void ComputeDigestTag(const char *text, size_t length, char tag[DIGEST_TAG_LENGTH])
{
	// The selected characters in order; a short text leaves zero bytes at the end.
	std::vector<unsigned char> selection(DS_TAG_SELECTED_COUNT, 0);
	size_t taken = 0;
	for (size_t position = DS_TAG_FIRST_POSITION; position < length && taken < selection.size();
		 position += DS_TAG_POSITION_STEP)
	{
		selection[taken++] = static_cast<unsigned char>(text[position]);
	}
	unsigned char digest[MD5_DIGEST_SIZE];
	Md5Digest(selection.data(), selection.size(), digest);
	for (int i = 0; i < DIGEST_TAG_LENGTH; i++)
	{
		// Each of the 16 MD5 bytes picks one character; a byte of 200 gives index 200 % 62 = 14.
		tag[i] = DS_TAG_ALPHABET[digest[i] % 62];
	}
}

} // namespace zelvo_deep_supervise
