#pragma once
// The dialog service: the page hands over a text (or several files) and the user picks where
// they go; the service writes them itself, each replaced atomically, after asking before it
// replaces an existing file. The page never learns to write outside its own file scope.
//
// "Dialog" module commands:
//   saveText  {suggestedName, text}      → the absolute path written, or null when cancelled
//   saveFiles {files: [{name, text}...]} → the folder written into, or null when cancelled
//   A text too large to cross the bridge in one message goes in pieces; the question comes
//   first, and the file appears only once it is complete:
//   beginText  {suggestedName}  → {id, path} once the user has chosen (and agreed to replace
//                                 an existing file), or null when cancelled
//   appendText {id, piece, text} → null; the pieces are kept in memory, numbered from 0: one
//                                 out of turn drops the save and is refused
//   commitText {id}             → the path written
//   discardText {id}            → null; the pieces are dropped and nothing is written
//   preset    {answers: [...]}           → only with --automation: the next questions' answers,
//             in order (a chooser takes an absolute path or null, a replace question true/false)

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/dispatcher.h"

namespace orvo::host {

// The questions put to the user. Called on the UI thread; each answers exactly once, later,
// on the UI thread, without a nested main loop.
class DialogUi {
public:
    using Chosen = std::function<void(std::optional<std::filesystem::path>)>;
    using Confirmed = std::function<void(bool)>;
    virtual ~DialogUi() = default;
    virtual void choose_file(const std::string& suggested_name, Chosen done) = 0;
    virtual void choose_folder(Chosen done) = 0;
    virtual void confirm_replace(const std::filesystem::path& folder, const std::vector<std::string>& names,
                                 Confirmed done) = 0;
};

// End-to-end runs answer the questions from a queue the page fills; an empty queue asks `real`.
class PresetDialogUi final : public DialogUi {
public:
    explicit PresetDialogUi(DialogUi& real) : real_(real) {}
    // Answers: a path text or null for a chooser, a boolean for a replace question.
    std::expected<void, std::string> preset(const nlohmann::json& answers);
    void choose_file(const std::string& suggested_name, Chosen done) override;
    void choose_folder(Chosen done) override;
    void confirm_replace(const std::filesystem::path& folder, const std::vector<std::string>& names,
                         Confirmed done) override;

private:
    DialogUi& real_;
    std::deque<nlohmann::json> answers_;
};

class DialogService {
public:
    using Post = std::function<void(std::function<void()>)>;

    // `preset` is set only with --automation; without it `preset` calls are refused.
    DialogService(DialogUi& ui, Post post, PresetDialogUi* preset = nullptr);

    static bool is_dialog_command(const std::string& cmd);

    // Called on the UI thread; answers exactly once (UI thread or a pool thread).
    void handle(const nlohmann::json& message, const Reply& reply);

    // A name the chooser may suggest or a file saveFiles may create in the chosen folder.
    static bool plain_file_name(const std::string& name);

private:
    struct File {
        std::string name;
        std::string text;
    };
    void save_text(const nlohmann::json& message, const Reply& reply);
    void save_files(const nlohmann::json& message, const Reply& reply);
    void begin_text(const nlohmann::json& message, const Reply& reply);
    void append_text(const nlohmann::json& message, const Reply& reply);
    void commit_text(const nlohmann::json& message, const Reply& reply);
    void discard_text(const nlohmann::json& message, const Reply& reply);
    // Asks before replacing any of `names` that exists in `folder`; `done` gets the answer
    // (true at once when none exists).
    void confirm_missing_or_replace(const std::filesystem::path& folder, const std::vector<std::string>& names,
                                    DialogUi::Confirmed done);
    // Asks before replacing any of `files` that exists in `folder`, then writes them all on the
    // pool and answers `answer`; a refusal answers null.
    void write_confirmed(std::filesystem::path folder, std::shared_ptr<std::vector<File>> files,
                         nlohmann::json answer, const Reply& reply);

    struct PendingText {
        std::filesystem::path target;
        std::string text;
        std::uint64_t pieces = 0;
    };

    DialogUi& ui_;
    Post post_;
    PresetDialogUi* preset_;
    // Texts being handed over in pieces, by id; touched on the UI thread only.
    std::map<std::uint64_t, PendingText> pending_;
    std::uint64_t next_id_ = 1;
};

}  // namespace orvo::host
