/*
 * Reads a command line against a program's option table and prints the answers that need no run.
 * parse goes left to right and stops at the first help, version or refusal; otherwise it stores
 * the options for has to query. answer then turns a result that does not run the program into
 * output and an exit status.
 */
#include "cli/options.h"

#include <algorithm>

#include "version.h"

namespace orvo::cli {

namespace {

const Option* find_option(const Program& program, std::string_view name) {
    const auto found = std::ranges::find(program.options, name, &Option::name);
    return found == program.options.end() ? nullptr : &*found;
}

Parsed refuse(std::string error) {
    Parsed parsed;
    parsed.outcome = Outcome::refused;
    parsed.error = std::move(error);
    return parsed;
}

}  // namespace

bool Parsed::has(std::string_view name) const {
    // With the name "--class", both "--class" and "--class=x" match but "--classic" does not: a
    // longer argument must go on with '='.
    return std::ranges::any_of(given, [name](const std::string& arg) {
        return arg == name || (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=');
    });
}

Parsed parse(const Program& program, const std::vector<std::string>& args) {
    Parsed parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help") return Parsed{Outcome::help, {}, {}};
        if (arg == "--version") return Parsed{Outcome::version, {}, {}};
        if (!arg.starts_with("-") || arg == "-" || arg == "--")
            return refuse("unexpected argument '" + arg + "'");
        const auto equals = arg.find('=');
        // Without a '=', equals is npos and substr keeps the whole argument.
        const std::string_view name = std::string_view(arg).substr(0, equals);
        const Option* option = find_option(program, name);
        if (option == nullptr) return refuse("unknown option '" + std::string(name) + "'");
        if (!option->takes_value) {
            if (equals != std::string::npos) return refuse("option '" + std::string(name) + "' takes no value");
            parsed.given.push_back(arg);
        } else if (equals != std::string::npos) {
            parsed.given.push_back(arg);
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like: "--name --help" is stored as
            // "--name=--help", and the increment keeps --help from being read as an option.
            parsed.given.push_back(arg + "=" + args[++i]);
        } else {
            return refuse("option '" + std::string(name) + "' needs a value");
        }
    }
    return parsed;
}

std::string version_line(std::string_view program) {
    return std::string(program) + " " + std::string(kVersion);
}

int answer(const Program& program, const Parsed& parsed, std::FILE* out, std::FILE* err) {
    switch (parsed.outcome) {
    case Outcome::help:
        // A string_view need not end in NUL, so each is printed with its length as the precision.
        std::fprintf(out, "%.*s\n\n%.*s", static_cast<int>(program.usage.size()), program.usage.data(),
                     static_cast<int>(program.help.size()), program.help.data());
        return 0;
    case Outcome::version:
        std::fprintf(out, "%s\n", version_line(program.name).c_str());
        return 0;
    case Outcome::refused:
    case Outcome::run:
        break;
    }
    std::fprintf(err, "%.*s: %s\n%.*s\n", static_cast<int>(program.name.size()), program.name.data(),
                 parsed.error.c_str(), static_cast<int>(program.usage.size()), program.usage.data());
    return 2;
}

}  // namespace orvo::cli
