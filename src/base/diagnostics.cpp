/*
 * Sends diagnostic text to an installed sink, or to the standard streams when there is none, with
 * one mutex guarding both the choice and the output.
 */
#include "base/diagnostics.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace orvo::diag {

namespace {

std::mutex sink_mutex;
Sink current_sink;

// The sink runs with the mutex held, so it must not call back into these functions.
void write(Stream stream, std::string_view text) {
    std::lock_guard lock(sink_mutex);
    if (current_sink) {
        current_sink(stream, text);
        return;
    }
    std::FILE* file = stream == Stream::out ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
}

// Joins the line and its break first, so another thread's text cannot land between them.
void write_line(Stream stream, std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    write(stream, text);
}

}  // namespace

void set_sink(Sink sink) {
    std::lock_guard lock(sink_mutex);
    current_sink = std::move(sink);
}

void out(std::string_view line) { write_line(Stream::out, line); }
void err(std::string_view line) { write_line(Stream::err, line); }
void err_raw(std::string_view text) { write(Stream::err, text); }

std::string logged(std::string text) {
    err(text);
    return text;
}

}  // namespace orvo::diag
