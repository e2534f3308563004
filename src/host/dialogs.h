#pragma once
// The dialog service: the page hands over a text (or several files) and the user picks where
// they go; the service writes them itself, each replaced atomically, after asking before it
// replaces an existing file. The page never learns to write outside its own file scope.
//
// "Dialog" module commands:
//   saveText  {suggestedName, text}      → the absolute path written, or null when cancelled
//   saveFiles {files: [{name, text}...]} → the folder written into, or null when cancelled
//   preset    {answers: [...]}           → only with --automation: the next questions' answers,
//             in order (a chooser takes an absolute path or null, a replace question true/false)

#include <deque>
#include <filesystem>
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
    // Asks before replacing any of `files` that exists in `folder`, then writes them all on the
    // pool and answers `answer`; a refusal answers null.
    void write_confirmed(std::filesystem::path folder, std::shared_ptr<std::vector<File>> files,
                         nlohmann::json answer, const Reply& reply);

    DialogUi& ui_;
    Post post_;
    PresetDialogUi* preset_;
};

}  // namespace orvo::host
