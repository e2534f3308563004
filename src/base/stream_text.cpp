#include "base/stream_text.h"

#include <algorithm>
#include <cstring>

#include "base/utf8.h"

namespace orvo {

namespace {

// Where the trailing incomplete UTF-8 sequence of `bytes` begins: a lead byte, within the
// last three bytes, followed only by continuation bytes that are right so far. bytes.size()
// when the text does not end inside a sequence.
std::size_t incomplete_tail(std::string_view bytes) {
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, n); ++back) {
        const std::size_t at = n - back;
        const auto c = static_cast<unsigned char>(bytes[at]);
        if (c >= 0x80 && c <= 0xBF) continue;  // a continuation byte: look further back
        if (c < 0xC2 || c > 0xF4) return n;    // ASCII, or a byte that never starts a sequence
        // The same check repair_utf8 makes, on the bytes so far with a valid continuation
        // appended for each missing one: it passes only when what is there is right so far.
        const std::size_t need = c <= 0xDF ? 2 : c <= 0xEF ? 3 : 4;
        if (back >= need) return n;  // complete, or already wrong
        std::string probe(bytes.substr(at));
        // The smallest byte allowed second after E0 and F0 is above 0x80.
        const char filler = static_cast<char>(c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80);
        while (probe.size() < need) probe.push_back(probe.size() == 1 ? filler : '\x80');
        return utf8_sequence_length(probe, 0) == need ? at : n;
    }
    return n;
}

}  // namespace

void Utf8Stream::feed(std::string_view bytes, std::string& out) {
    std::string text;
    if (pending_.empty()) {
        const std::size_t cut = incomplete_tail(bytes);
        text.assign(bytes.substr(0, cut));
        pending_.assign(bytes.substr(cut));
    } else {
        text = std::move(pending_);
        text.append(bytes);
        const std::size_t cut = incomplete_tail(text);
        pending_.assign(text, cut);
        text.resize(cut);
    }
    repair_utf8(text);
    out += text;
}

void Utf8Stream::finish(std::string& out) {
    repair_utf8(pending_);
    out += pending_;
    pending_.clear();
}

ReplaceStream::ReplaceStream(std::string from, std::string to) : from_(std::move(from)), to_(std::move(to)) {}

void ReplaceStream::feed(std::string_view text, std::string& out) {
    if (from_.empty()) {
        out.append(text);
        return;
    }
    pending_.append(text);
    const std::string_view p = pending_;
    std::size_t read = 0;
    for (;;) {
        const void* hit = ::memmem(p.data() + read, p.size() - read, from_.data(), from_.size());
        if (!hit) break;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - p.data());
        out.append(p.substr(read, at - read));
        out.append(to_);
        read = at + from_.size();
    }
    // No occurrence lies wholly inside what is left; only a tail that is a proper beginning
    // of `from` can still become one. Its earliest start is kept back (never inside a
    // replacement just made, which is not scanned again).
    std::size_t keep = p.size();
    for (std::size_t at = std::max(read, p.size() >= from_.size() ? p.size() - from_.size() + 1 : 0);
         at < p.size(); ++at) {
        if (std::string_view(from_).starts_with(p.substr(at))) {
            keep = at;
            break;
        }
    }
    out.append(p.substr(read, keep - read));
    pending_.erase(0, keep);
}

void ReplaceStream::finish(std::string& out) {
    out += pending_;
    pending_.clear();
}

}  // namespace orvo
