#pragma once
// Data compiled into the program: the random-name word lists and the built-in pack documents.

#include <cstddef>
#include <vector>

namespace velmora
{
struct EmbeddedText
{
    const char* data;
    int size; // bytes, no terminating zero counted
};

EmbeddedText embeddedAdjectives();
EmbeddedText embeddedNouns();
EmbeddedText embeddedVerbs();
// The three built-in pack documents, in catalogue order.
std::vector<EmbeddedText> embeddedPackDocuments();
} // namespace velmora
