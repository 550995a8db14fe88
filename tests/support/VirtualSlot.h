// The slot of a virtual operation in its class's table of virtual functions, read from
// a pointer to the member (the Itanium C++ ABI: a pointer to a virtual member holds
// 1 + the slot's byte offset in its first word), or -1 for a function that is not
// virtual.
#ifndef TESTS_SUPPORT_VIRTUAL_SLOT_H
#define TESTS_SUPPORT_VIRTUAL_SLOT_H

#include <cstdint>
#include <cstring>

template <class M>
int Slot(M member)
{
	static_assert(sizeof(M) == 2 * sizeof(void *), "a pointer to member function is two words");
	uintptr_t words[2];
	memcpy(words, &member, sizeof(words));
	if ((words[0] & 1) == 0)
		return -1;
	return static_cast<int>((words[0] - 1) / sizeof(void *));
}

#endif
