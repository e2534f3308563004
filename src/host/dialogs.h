#pragma once
// The dialog service: the page hands over a text (or several files) and the user picks where
// they go; the service writes them itself, each replaced atomically, after asking before it
// replaces an existing file. The page never learns to write outside its own file scope.
//
// "Dialog" module commands:
//   saveFiles {files: [{name, text}...]} → the folder written into, or null when cancelled
//   A text (a result of up to hundreds of MiB) goes in pieces; the question comes first, and
//   the file appears only once it is complete:
//   beginText  {suggestedName}  → {id, path} once the user has chosen (and agreed to replace
//                                 an existing file), or null when cancelled
//   appendText {id, piece, text} → null; each piece, numbered from 0, is written as it comes
//                                 to a hidden temporary file beside the chosen one: one out
//                                 of turn, or one that takes the text beyond the size limit,
//                                 drops the save and is refused
//   commitText {id}             → the path written (the temporary renamed over it)
//   discardText {id}            → null; the temporary is removed and nothing is written
//   A save that gets no piece for the idle limit is dropped, and so is every save under way
//   when the page is loaded again: the page that began it is gone.
//   chooseKeyFile {}                     → the path of an existing file the user picked in the
//             native open chooser (a private key for a login), or null when cancelled
//   A transfer's local file, chosen here and granted once (see local_grants.h):
//   choosePullTarget {suggestedName} → the path chosen to pull into (after agreeing to replace
//                                 an existing file), or null when cancelled
//   choosePushSource {}         → the path of the file chosen to push, or null when cancelled
//   preset    {answers: [...]}           → only with --automation: the next questions' answers,
//             in order (a chooser takes an absolute path or null, a replace question true/false)

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "core/answer.h"
#include "host/local_grants.h"
#include "host/service_module.h"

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
    // An existing file to read.
    virtual void choose_open_file(Chosen done) = 0;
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
    void choose_open_file(Chosen done) override;
    void confirm_replace(const std::filesystem::path& folder, const std::vector<std::string>& names,
                         Confirmed done) override;

private:
    DialogUi& real_;
    std::deque<nlohmann::json> answers_;
};

// How much a text saved in pieces may hold and how long it may wait for its next piece.
struct SaveLimits {
    // Twice the 256 MiB the result view holds: the password written as its placeholder makes
    // the saved text longer than the one shown.
    std::uint64_t max_mib = 512;
    // The page hands the pieces over back to back; a save this long without one was left.
    std::chrono::seconds idle{60};
    // The clock the idle limit is measured with (tests move their own).
    std::chrono::steady_clock::time_point (*now)() = [] { return std::chrono::steady_clock::now(); };
};

class DialogService {
public:
    static constexpr std::string_view kModule = "Dialog";

    // `preset` is set only with --automation; without it `preset` calls are refused. `after`
    // runs the idle check of pending saves; without it (tests) they wait for a reload. `grants`
    // records the transfers' local files chosen here; without it those choosers are refused.
    DialogService(DialogUi& ui, Post post, PresetDialogUi* preset = nullptr, After after = {},
                  SaveLimits limits = {}, LocalGrants* grants = nullptr);

    // Each operation is called on the UI thread and answers exactly once (on the UI thread or
    // a pool thread).
    using Operation = host::Operation<void (DialogService::*)(const nlohmann::json& message, const Reply& reply)>;
    static std::span<const Operation> operations();

    // Runs the operation the message's `cmd` names.
    void handle(const nlohmann::json& message, const Reply& reply);

    // Drops every save in pieces under way: the page that began them is gone.
    void page_loaded();

    // A name the chooser may suggest or a file saveFiles may create in the chosen folder.
    static bool plain_file_name(const std::string& name);

    void save_files(const nlohmann::json& message, const Reply& reply);
    void begin_text(const nlohmann::json& message, const Reply& reply);
    void append_text(const nlohmann::json& message, const Reply& reply);
    void commit_text(const nlohmann::json& message, const Reply& reply);
    void discard_text(const nlohmann::json& message, const Reply& reply);
    void choose_key_file(const nlohmann::json& message, const Reply& reply);
    void choose_pull_target(const nlohmann::json& message, const Reply& reply);
    void choose_push_source(const nlohmann::json& message, const Reply& reply);
    void preset(const nlohmann::json& message, const Reply& reply);

private:
    struct File {
        std::string name;
        std::string text;
    };
    // Asks before replacing any of `names` that exists in `folder`; `done` gets the answer
    // (true at once when none exists).
    void confirm_missing_or_replace(const std::filesystem::path& folder, const std::vector<std::string>& names,
                                    DialogUi::Confirmed done);
    // The save chooser for the message's `suggestedName`, then the question before replacing;
    // `chosen` gets the confirmed absolute path (a cancel answers null through `reply`).
    void choose_target(const nlohmann::json& message, const Reply& reply,
                       std::function<void(const std::filesystem::path&)> chosen);
    // Asks before replacing any of `files` that exists in `folder`, then writes them all on the
    // pool and answers `answer`; a refusal answers null.
    void write_confirmed(std::filesystem::path folder, std::shared_ptr<std::vector<File>> files,
                         nlohmann::json answer, const Reply& reply);

    struct PendingText {
        std::filesystem::path target;
        // The temporary the pieces go to; renamed over the target by the commit, removed
        // with the save otherwise.
        std::shared_ptr<ReplacingWriter> file;
        std::uint64_t pieces = 0;
        std::chrono::steady_clock::time_point last_piece;
        // Set when the save was dropped for waiting too long: later calls for it are told why.
        std::string dropped;
    };
    // Checks, once the idle limit has passed, whether save `id` got a piece meanwhile.
    void watch(std::uint64_t id, std::chrono::milliseconds delay);
    void check_idle(std::uint64_t id);
    // The pending save of the message's id, or the answer that refuses the call; a save
    // dropped for waiting too long is forgotten once that is answered.
    std::map<std::uint64_t, PendingText>::iterator pending_of(const nlohmann::json& message, const Reply& reply);

    DialogUi& ui_;
    Post post_;
    PresetDialogUi* preset_;
    After after_;
    SaveLimits limits_;
    LocalGrants* grants_;
    // Texts being handed over in pieces, by id; touched on the UI thread only.
    std::map<std::uint64_t, PendingText> pending_;
    std::uint64_t next_id_ = 1;
    // Ends with the service, so that an idle check that comes later does nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvo::host
