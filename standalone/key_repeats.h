#pragma once
// A held computer key, as the X server repeats it, reaches the app as key-downs alone: no
// key-up comes before the real one. By default a server sends each repeat as a key-up and a
// key-down, and a note could then end at the key-up whenever the message thread is held up
// between the two halves.

namespace velmora::standalone
{
// Asks the server the app's windows are on to send repeats as key-downs only. Returns whether
// the server does so; one without the keyboard extension keeps the default, which the editor's
// short wait for the key-down half still covers when the app keeps up.
bool reportKeyRepeatsAsKeyDowns();
} // namespace velmora::standalone
