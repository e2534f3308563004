#pragma once
// The live output of a command that a call asked for ("stream": true): the text as shown,
// made valid UTF-8 and key-masked, piece by piece in order and all before the call's
// answer, on the thread that runs the command. The raw bytes before that go to an
// OutputSink (ssh/channel_io.h).

#include <functional>
#include <string>

namespace orvo {

using LiveText = std::function<void(std::string text)>;

}  // namespace orvo
