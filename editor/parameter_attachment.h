#pragma once
// The holder of one control's parameter attachment, as the editor makes it and the pages keep it.
// Apart from the editor so that a page can hold bindings without the editor's header.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace velmora
{
// Owns one JUCE parameter attachment; empty when the tree has no parameter of the id.
template <typename Attachment>
struct AttachmentHolder
{
    std::unique_ptr<Attachment> attachment;
    bool isBound() const { return attachment != nullptr; }
};
using ButtonAttachmentHolder = AttachmentHolder<juce::ButtonParameterAttachment>;
using SliderAttachmentHolder = AttachmentHolder<juce::SliderParameterAttachment>;
} // namespace velmora
