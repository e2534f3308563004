#pragma once
// The text steps of a command's output applied piece by piece as the output arrives, each
// giving exactly what the whole-text step (repair_utf8, replace_all) gives for the whole
// output once every piece has gone through and the stream is finished.

#include <string>
#include <string_view>

namespace orvo {

// Bytes in, valid UTF-8 out. An incomplete sequence at the end of a piece waits for the
// next piece, so no character is ever split; invalid bytes become U+FFFD as repair_utf8
// makes them.
class Utf8Stream {
public:
    // Appends to `out` the text that is final once `bytes` follow what came before.
    void feed(std::string_view bytes, std::string& out);
    // The end of the stream: what waits becomes U+FFFD.
    void finish(std::string& out);

private:
    std::string pending_;
};

// Replaces every occurrence of `from` with `to`, scanning left to right as replace_all does.
// A tail that could begin an occurrence waits for the next piece (or the end), so no part
// of `from` is passed on before it is known not to be one.
class ReplaceStream {
public:
    ReplaceStream(std::string from, std::string to);
    void feed(std::string_view text, std::string& out);
    // The end of the stream: the tail that waited is passed on unchanged.
    void finish(std::string& out);
    // Drops the tail that waited (the stream was cut off, so it is never shown).
    void drop() { pending_.clear(); }

private:
    std::string from_, to_;
    std::string pending_;
};

}  // namespace orvo
