#pragma once
// The dialog service's own texts: what the user reads in its dialogs, and its refusals.

#include <string_view>

namespace orvo::host::dialog_texts {

inline constexpr std::string_view kSaveTitle = "Save";
inline constexpr std::string_view kFolderTitle = "Choose a folder for the files";
inline constexpr std::string_view kOpenTitle = "Choose a file to push";
inline constexpr std::string_view kSaveButton = "_Save";
inline constexpr std::string_view kOpenButton = "_Open";
inline constexpr std::string_view kSelectButton = "_Select";
inline constexpr std::string_view kCancelButton = "_Cancel";
inline constexpr std::string_view kReplaceButton = "_Replace";
// "Replace “report.txt”?" / "Replace 2 files?"
inline constexpr std::string_view kReplaceOnePrefix = "Replace \u201c";
inline constexpr std::string_view kReplaceOneSuffix = "\u201d?";
inline constexpr std::string_view kReplaceManyPrefix = "Replace ";
inline constexpr std::string_view kReplaceManySuffix = " files?";
// Followed by the folder, then the names one a line.
inline constexpr std::string_view kReplaceDetail = "These files already exist in ";
inline constexpr std::string_view kReplaceOneDetail = "A file of that name already exists in ";

inline constexpr std::string_view kBadName = "invalid dialog call: not a plain file name: ";
inline constexpr std::string_view kDuplicateName = "invalid dialog call: the file name is given twice: ";
inline constexpr std::string_view kNoFiles = "invalid dialog call: `files` must list at least one {name, text}";
inline constexpr std::string_view kBadPreset =
    "invalid dialog call: `answers` must list texts (absolute paths), null or true/false";
inline constexpr std::string_view kBadId = "invalid dialog call: `id` must be a number";
inline constexpr std::string_view kNoPending = "invalid dialog call: no text is being saved under id ";
inline constexpr std::string_view kBadPiece =
    "invalid dialog call: `piece` is not the next piece number; nothing is saved under id ";
// "the text to save is larger than 512 MiB; nothing is saved under id 3"
inline constexpr std::string_view kTooLarge = "the text to save is larger than ";
inline constexpr std::string_view kTooLargeMid = " MiB; nothing is saved under id ";
// "no piece of the text came for 60 s; nothing is saved under id 3"
inline constexpr std::string_view kIdle = "no piece of the text came for ";
inline constexpr std::string_view kIdleMid = " s; nothing is saved under id ";
inline constexpr std::string_view kNotAbsolute = "the chosen path is not absolute: ";

}  // namespace orvo::host::dialog_texts
