/*
 * Runs the page's save and open dialogs as chains of callbacks that answer the page once the user
 * has chosen. A set of files is saved by one save_files call; a long text gets an open writer in
 * begin_text, grows by numbered append_text calls and ends in commit_text or discard_text, with
 * pending_ holding the open saves by id. An idle check drops a save whose pieces stop coming.
 * Commits and the writing of file sets go through post_, while pieces are written within their own
 * call. PresetDialogUi stands in front of the real dialogs and answers from its queue until that
 * is empty.
 */
#include "host/dialogs.h"

#include <exception>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "base/atomic_file.h"
#include "host/dialog_texts.h"
#include "host/host_texts.h"

namespace orvo::host {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::expected<std::string, std::string> text_member(const json& message, const char* key) {
    return host::text_member(message, key, "dialog");
}

std::optional<std::uint64_t> id_member(const json& message) {
    auto it = message.find("id");
    if (it == message.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    const auto id = it->get<std::int64_t>();
    if (id < 0) return std::nullopt;
    return static_cast<std::uint64_t>(id);
}

// Looks at the name itself and does not follow a link, so a link whose target is gone still counts
// as present and leads to the replace question.
bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

// Checks the whole list before queuing any of it, so one bad answer leaves the queue unchanged.
// Good answers go behind those still waiting.
std::expected<void, std::string> PresetDialogUi::preset(const json& answers) {
    if (!answers.is_array()) return std::unexpected(std::string(dialog_texts::kBadPreset));
    for (const json& a : answers) {
        const bool path = a.is_string() && fs::path(a.get<std::string>()).is_absolute();
        if (!path && !a.is_null() && !a.is_boolean()) return std::unexpected(std::string(dialog_texts::kBadPreset));
    }
    answers_.insert(answers_.end(), answers.begin(), answers.end());
    return {};
}

// Takes one answer per dialog shown, and calls `done` before returning. An answer that is not a
// text, such as true, counts as a cancelled choice. With "/tmp/a.txt" and true queued, this takes
// the path; the true goes to confirm_replace if the file exists, and otherwise waits for the next
// dialog, whatever its kind.
void PresetDialogUi::choose_file(const std::string& suggested_name, Chosen done) {
    if (answers_.empty()) return real_.choose_file(suggested_name, std::move(done));
    json a = std::move(answers_.front());
    answers_.pop_front();
    done(a.is_string() ? std::optional(fs::path(a.get<std::string>())) : std::nullopt);
}

void PresetDialogUi::choose_folder(Chosen done) {
    if (answers_.empty()) return real_.choose_folder(std::move(done));
    json a = std::move(answers_.front());
    answers_.pop_front();
    done(a.is_string() ? std::optional(fs::path(a.get<std::string>())) : std::nullopt);
}

void PresetDialogUi::choose_open_file(Chosen done) {
    if (answers_.empty()) return real_.choose_open_file(std::move(done));
    json a = std::move(answers_.front());
    answers_.pop_front();
    done(a.is_string() ? std::optional(fs::path(a.get<std::string>())) : std::nullopt);
}

void PresetDialogUi::confirm_replace(const fs::path& folder, const std::vector<std::string>& names,
                                     Confirmed done) {
    if (answers_.empty()) return real_.confirm_replace(folder, names, std::move(done));
    json a = std::move(answers_.front());
    answers_.pop_front();
    // Only true confirms; null, false and a path all mean no.
    done(a == json(true));
}

// Three arguments switch features: without `preset` or `grants` the commands that need them are
// refused as not allowed, and with an empty `after` saves are never dropped for being idle.
DialogService::DialogService(DialogUi& ui, Post post, PresetDialogUi* preset, After after, SaveLimits limits,
                             LocalGrants* grants)
    : ui_(ui), post_(std::move(post)), preset_(preset), after_(std::move(after)), limits_(limits), grants_(grants) {}

std::span<const DialogService::Operation> DialogService::operations() {
    static constexpr Operation kOperations[] = {
        {"saveFiles", &DialogService::save_files},
        {"beginText", &DialogService::begin_text},
        {"appendText", &DialogService::append_text},
        {"commitText", &DialogService::commit_text},
        {"discardText", &DialogService::discard_text},
        {"choosePullTarget", &DialogService::choose_pull_target},
        {"choosePushSource", &DialogService::choose_push_source},
        {"chooseKeyFile", &DialogService::choose_key_file},
        {"preset", &DialogService::preset},
    };
    return kOperations;
}

// The length 3 is needed to get the zero byte into the set, as the literal would otherwise end
// before it. Names such as "a/b" and ".." fail, so a name joined to the chosen folder stays
// directly inside it.
bool DialogService::plain_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

void DialogService::handle(const json& message, const Reply& reply) {
    const std::string cmd = message.value("cmd", std::string());
    if (const Operation* op = find_operation(operations(), cmd)) return (this->*op->run)(message, reply);
    reply(std::unexpected(not_allowed(kModule, cmd)));
}

void DialogService::preset(const json& message, const Reply& reply) {
    if (preset_ == nullptr) return reply(std::unexpected(not_allowed(kModule, "preset")));
    // A missing `answers` becomes null, which is not a list, and is refused like any other bad
    // one.
    auto done = preset_->preset(message.value("answers", json()));
    reply(done ? Answer(json(nullptr)) : Answer(std::unexpected(done.error())));
}

// Ends what belonged to the previous page: its unfinished saves and its granted paths. The id
// counter is not reset, so an old id cannot name a new page's save.
void DialogService::page_loaded() {
    pending_.clear();
    if (grants_ != nullptr) grants_->clear();
}

void DialogService::save_files(const json& message, const Reply& reply) {
    auto list = message.find("files");
    if (list == message.end() || !list->is_array() || list->empty())
        return reply(std::unexpected(std::string(dialog_texts::kNoFiles)));
    // Shared because the dialog's callback and the posted write outlive this call, and copying the
    // callbacks must not copy the texts. Every file is checked before the dialog opens, so a bad
    // list never bothers the user.
    auto files = std::make_shared<std::vector<File>>();
    std::set<std::string> names;
    for (const json& f : *list) {
        if (!f.is_object()) return reply(std::unexpected(std::string(dialog_texts::kNoFiles)));
        auto name = text_member(f, "name");
        if (!name) return reply(std::unexpected(name.error()));
        if (!plain_file_name(*name)) return reply(std::unexpected(std::string(dialog_texts::kBadName) + *name));
        // The second of two equal names would replace the first file in the same folder.
        if (!names.insert(*name).second)
            return reply(std::unexpected(std::string(dialog_texts::kDuplicateName) + *name));
        auto text = text_member(f, "text");
        if (!text) return reply(std::unexpected(text.error()));
        files->push_back({std::move(*name), std::move(*text)});
    }
    ui_.choose_folder([this, files, reply](std::optional<fs::path> chosen) {
        if (!chosen) return reply(json(nullptr));
        if (!chosen->is_absolute())
            return reply(std::unexpected(std::string(dialog_texts::kNotAbsolute) + chosen->string()));
        write_confirmed(*chosen, files, json(chosen->string()), reply);
    });
}

void DialogService::begin_text(const json& message, const Reply& reply) {
    choose_target(message, reply, [this, reply](const fs::path& target) {
        // The temporary is made now, so that a folder that cannot take the file says so before
        // the text is handed over.
        auto file = ReplacingWriter::open(target);
        if (!file) return reply(std::unexpected(failure(target, file.error())));
        // Taken only once the writer is open, so a failed begin leaves no entry behind. The idle
        // time starts here, which also covers a page that never sends a first piece.
        const std::uint64_t id = next_id_++;
        pending_[id] = PendingText{target, std::make_shared<ReplacingWriter>(std::move(*file)), 0, limits_.now(), {}};
        watch(id, limits_.idle);
        json answer = json::object();
        answer["id"] = id;
        answer["path"] = target.string();
        reply(std::move(answer));
    });
}

void DialogService::choose_pull_target(const json& message, const Reply& reply) {
    if (grants_ == nullptr) return reply(std::unexpected(not_allowed(kModule, "choosePullTarget")));
    choose_target(message, reply, [this, reply](const fs::path& target) {
        // Granted before the reply, so the path is already allowed when the page acts on the
        // answer.
        grants_->grant(LocalGrants::Use::pull_into, target);
        reply(json(target.string()));
    });
}

// Asks for a file and, if it exists, for leave to replace it. `chosen` runs only with an absolute,
// confirmed path and then has to answer the call itself; a cancel in either dialog answers null,
// and a bad path answers an error.
void DialogService::choose_target(const json& message, const Reply& reply, std::function<void(const fs::path&)> chosen) {
    auto name = text_member(message, "suggestedName");
    if (!name) return reply(std::unexpected(name.error()));
    if (!plain_file_name(*name)) return reply(std::unexpected(std::string(dialog_texts::kBadName) + *name));
    ui_.choose_file(*name, [this, reply, chosen = std::move(chosen)](std::optional<fs::path> picked) {
        if (!picked) return reply(json(nullptr));
        if (!picked->is_absolute())
            return reply(std::unexpected(std::string(dialog_texts::kNotAbsolute) + picked->string()));
        const fs::path target = *picked;
        confirm_missing_or_replace(target.parent_path(), {target.filename().string()}, [target, reply, chosen](bool go) {
            if (!go) return reply(json(nullptr));
            chosen(target);
        });
    });
}

void DialogService::choose_push_source(const json&, const Reply& reply) {
    if (grants_ == nullptr) return reply(std::unexpected(not_allowed(kModule, "choosePushSource")));
    ui_.choose_open_file([this, reply](std::optional<fs::path> chosen) {
        if (!chosen) return reply(json(nullptr));
        if (!chosen->is_absolute())
            return reply(std::unexpected(std::string(dialog_texts::kNotAbsolute) + chosen->string()));
        // The file is only read, so no replace question comes before the grant.
        grants_->grant(LocalGrants::Use::push_from, *chosen);
        reply(json(chosen->string()));
    });
}

// On end() the reply has already been given, and the caller must return without answering again.
// Otherwise the iterator names a live save and the reply is still open.
std::map<std::uint64_t, DialogService::PendingText>::iterator DialogService::pending_of(const json& message,
                                                                                      const Reply& reply) {
    const auto id = id_member(message);
    if (!id) {
        reply(std::unexpected(std::string(dialog_texts::kBadId)));
        return pending_.end();
    }
    auto pending = pending_.find(*id);
    if (pending == pending_.end()) {
        reply(std::unexpected(std::string(dialog_texts::kNoPending) + std::to_string(*id)));
    } else if (!pending->second.dropped.empty()) {
        // The reason is told once: the entry goes with it, and a further call with the same id
        // hears that nothing is pending.
        reply(std::unexpected(std::move(pending->second.dropped)));
        pending_.erase(pending);
        return pending_.end();
    }
    return pending;
}

void DialogService::append_text(const json& message, const Reply& reply) {
    if (!id_member(message)) return reply(std::unexpected(std::string(dialog_texts::kBadId)));
    // Read in place: a piece is a MiB or so, and a save has hundreds of them.
    auto text = message.find("text");
    if (text == message.end() || !text->is_string())
        return reply(std::unexpected(text_member(message, "text").error()));
    auto pending = pending_of(message, reply);
    if (pending == pending_.end()) return;
    // Copied out because the failure paths erase the entry before they build their text, which
    // ends the life of both `pending` and `save`.
    const std::string id = std::to_string(pending->first);
    PendingText& save = pending->second;
    // Pieces are numbered so that one out of turn fails the save instead of scrambling it.
    auto piece = message.find("piece");
    // The first piece is 0. After pieces 0 and 1 the count is 2, so a repeated 1 or an early 3
    // drops the whole save, and the page has to begin again.
    if (piece == message.end() || !piece->is_number_integer() || *piece != json(save.pieces)) {
        pending_.erase(pending);
        return reply(std::unexpected(std::string(dialog_texts::kBadPiece) + id));
    }
    const auto& piece_text = text->get_ref<const std::string&>();
    // Compares the piece with the room left. With a limit of 512 the cap is 536870912 bytes; at
    // 536870000 bytes written, a piece of 912 still fits and one of 913 drops the save. Since
    // every accepted piece fits, the room does not fall below zero.
    if (piece_text.size() > (limits_.max_mib << 20) - save.file->size()) {
        pending_.erase(pending);
        return reply(std::unexpected(std::string(dialog_texts::kTooLarge) + std::to_string(limits_.max_mib) +
                                     std::string(dialog_texts::kTooLargeMid) + id));
    }
    // Into the page cache as it comes (about a millisecond a MiB): the commit only flushes and
    // renames, and the window process never holds the whole text.
    if (const int err = save.file->write(piece_text); err != 0) {
        // Copied first, since erasing the entry destroys the path that the error text needs.
        const fs::path target = save.target;
        pending_.erase(pending);
        return reply(std::unexpected(failure(target, err)));
    }
    ++save.pieces;
    // Only an accepted piece restarts the idle time. The timer already running is left alone;
    // check_idle works out the rest.
    save.last_piece = limits_.now();
    reply(json(nullptr));
}

void DialogService::commit_text(const json& message, const Reply& reply) {
    auto pending = pending_of(message, reply);
    if (pending == pending_.end()) return;
    // Taken out of pending_ before the write is posted, so a second commit, a late piece or a page
    // load cannot touch a save being finished. The task holds the writer and no `this`, so it does
    // not depend on the service still existing.
    auto done = std::make_shared<PendingText>(std::move(pending->second));
    pending_.erase(pending);
    post_([done, reply] {
        // An exception from the commit becomes an error answer; if it left the task instead, the
        // page would get no reply.
        try {
            if (const int err = done->file->commit(); err != 0)
                return reply(std::unexpected(failure(done->target, err)));
            reply(json(done->target.string()));
        } catch (const std::exception& e) {
            reply(std::unexpected(std::string("saving failed: ") + e.what()));
        }
    });
}

void DialogService::discard_text(const json& message, const Reply& reply) {
    const auto id = id_member(message);
    if (!id) return reply(std::unexpected(std::string(dialog_texts::kBadId)));
    // An unknown id is no error, so discarding twice is harmless. This also clears a save already
    // dropped for idling, without telling the reason.
    pending_.erase(*id);
    reply(json(nullptr));
}

void DialogService::watch(std::uint64_t id, std::chrono::milliseconds delay) {
    if (!after_) return;
    // The weak pointer lets a timer that fires after the service is gone do nothing instead of
    // using a dead `this`.
    after_(delay, [this, id, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) check_idle(id);
    });
}

void DialogService::check_idle(std::uint64_t id) {
    auto pending = pending_.find(id);
    // A save that was committed, discarded or already dropped ends its chain of timers here.
    if (pending == pending_.end() || !pending->second.dropped.empty()) return;
    PendingText& save = pending->second;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(limits_.now() - save.last_piece);
    // Each save has one timer, armed again for the time still missing. With an idle limit of 60 s
    // and the last piece at 45 s, the check at 60 s finds 15 s waited and comes back in 45 s.
    if (waited < limits_.idle) return watch(id, limits_.idle - waited);
    // The memory goes now; what is kept tells a late piece why.
    save = PendingText{};
    save.dropped = std::string(dialog_texts::kIdle) + std::to_string(limits_.idle.count()) +
                   std::string(dialog_texts::kIdleMid) + std::to_string(id);
}

// Asks only about names already in the folder: for a.txt and b.txt with only b.txt there, the
// dialog lists b.txt. When none exists, `done` gets true at once, without a dialog. One answer
// covers the whole set.
void DialogService::confirm_missing_or_replace(const fs::path& folder, const std::vector<std::string>& names,
                                               DialogUi::Confirmed done) {
    std::vector<std::string> existing;
    for (const std::string& name : names)
        if (present(folder / name)) existing.push_back(name);
    if (existing.empty()) return done(true);
    ui_.confirm_replace(folder, existing, std::move(done));
}

void DialogService::write_confirmed(fs::path folder, std::shared_ptr<std::vector<File>> files, json answer,
                                    const Reply& reply) {
    std::vector<std::string> names;
    for (const File& f : *files) names.push_back(f.name);
    confirm_missing_or_replace(folder, names, [this, folder, files, answer = std::move(answer), reply](bool go) {
        if (!go) return reply(json(nullptr));
        // Captures no `this`, as the task may run after the service is gone; `files` keeps the
        // texts alive until then.
        post_([folder, files, answer, reply] {
            try {
                for (const File& f : *files) {
                    const fs::path target = folder / f.name;
                    // The first failure ends the run and is the only answer. Files written before
                    // it stay: if the second of three fails, the first is in place and the third
                    // is not tried.
                    if (const int err = replace_file(target, f.text); err != 0)
                        return reply(std::unexpected(failure(target, err)));
                }
                reply(answer);
            } catch (const std::exception& e) {
                reply(std::unexpected(std::string("saving failed: ") + e.what()));
            }
        });
    });
}

void DialogService::choose_key_file(const json&, const Reply& reply) {
    // Read only, never granted for a transfer: the login reads the key itself.
    ui_.choose_open_file([reply](std::optional<fs::path> chosen) {
        // Needs neither `grants_` nor `this`, so the command works where choosePushSource is
        // refused.
        if (!chosen) return reply(json(nullptr));
        if (!chosen->is_absolute())
            return reply(std::unexpected(std::string(dialog_texts::kNotAbsolute) + chosen->string()));
        reply(json(chosen->string()));
    });
}

}  // namespace orvo::host
