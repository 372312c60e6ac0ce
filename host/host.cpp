#include "host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "expansion.h"

namespace aim::host {

namespace {

// The host's own targets; no plug-in command may take one of these names.
constexpr std::string_view kReservedTargets[] = {AIM_TARGET_ENVIRONMENT, AIM_TARGET_SHELL,
                                                 AIM_TARGET_RECORD_BUFFER};

bool is_reserved_target(std::string_view name)
{
    return std::find(std::begin(kReservedTargets), std::end(kReservedTargets), name) !=
           std::end(kReservedTargets);
}

Record &record_named(std::vector<Record> &records, std::string_view name)
{
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](const Record &record) { return record.name == name; });
    if (found != records.end()) return *found;
    records.push_back(Record{std::string(name), {}, {}});
    return records.back();
}

std::string unresolved_warning(const std::string &name, const std::string &where)
{
    return "$(" + name + ") in " + where +
           " names no host or environment variable; it gives the empty text";
}

// Gives a member a value for the length of a scope and restores it on every way out.
template <typename T>
class ScopedValue {
public:
    ScopedValue(T &target, T value) : target_(target), saved_(target) { target_ = value; }
    ~ScopedValue() { target_ = saved_; }
    ScopedValue(const ScopedValue &) = delete;
    ScopedValue &operator=(const ScopedValue &) = delete;

private:
    T &target_;
    T saved_;
};

} // namespace

const std::string *RunLog::variable(std::string_view name) const
{
    const auto found = std::find_if(variables.begin(), variables.end(),
                                    [&](const VariableAssignment &set) { return set.name == name; });
    return found == variables.end() ? nullptr : &found->value;
}

PluginSet::~PluginSet() = default;

const Plugin &PluginSet::load(const std::string &file)
{
    auto plugin = std::make_unique<Plugin>(file);
    for (const auto &command : plugin->commands()) {
        if (is_reserved_target(command.name)) {
            throw PluginError(file, "its command name " + command.name +
                                        " is one of the host's own targets");
        }
        if (const auto offered = commands_.find(command.name); offered != commands_.end()) {
            throw PluginError(file, "its command " + command.name + " is already offered by " +
                                        offered->second.plugin->file());
        }
    }
    // All or nothing: the commands go on offer only once the plug-in is kept.
    auto offered = commands_;
    for (const auto &command : plugin->commands()) {
        offered.emplace(command.name, OfferedCommand{plugin.get(), &command});
    }
    plugins_.push_back(std::move(plugin));
    commands_.swap(offered);
    return *plugins_.back();
}

const PluginCommand *PluginSet::find_command(std::string_view name) const
{
    const auto found = commands_.find(name);
    return found == commands_.end() ? nullptr : found->second.command;
}

Host::Host() : plugins_(std::make_shared<PluginSet>()) {}

Host::Host(std::shared_ptr<PluginSet> plugins) : plugins_(std::move(plugins))
{
    if (!plugins_) throw std::invalid_argument("Host: no plug-in set");
}

Host::~Host() = default;

void Host::start_every_run_from_here() { fresh_runs_ = true; }

void Host::consult_environment_for(const std::vector<std::string> &names)
{
    environment_names_.insert(names.begin(), names.end());
}

void Host::treat_values_as_file_text(std::string_view command)
{
    file_text_commands_.emplace(command);
}

std::optional<std::string> Host::lookup(std::string_view name) const
{
    // Where every run starts afresh, what the run set is in its log alone.
    if (fresh_runs_ && current_run_ != nullptr) {
        if (const std::string *value = current_run_->variable(name)) return *value;
    }
    if (const auto found = variables_.find(name); found != variables_.end()) return found->second;
    if (environment_names_.count(name) != 0) {
        if (const char *environment = std::getenv(std::string(name).c_str())) return environment;
    }
    return std::nullopt;
}

std::string Host::value_of(std::string_view name) const
{
    return lookup(name).value_or(std::string());
}

std::string Host::expand(std::string_view text, std::vector<std::string> &problems,
                         std::vector<std::string> &unresolved) const
{
    // Most values hold no reference at all.
    if (text.find("$(") == std::string_view::npos) return std::string(text);
    return expand_references(
        text, [this](std::string_view name) { return lookup(name); }, &problems, &unresolved);
}

std::vector<std::string> Host::assign(std::string_view assignment,
                                      std::vector<std::string> *warnings)
{
    std::vector<std::string> problems;
    const auto parsed = split_assignment(assignment);
    if (!parsed) {
        problems.push_back("not an assignment NAME=VALUE: " + std::string(assignment));
        return problems;
    }
    const std::string name(parsed->name);
    std::vector<std::string> unresolved;
    variables_[name] = expand(parsed->value, problems, unresolved);
    if (warnings != nullptr) {
        for (const auto &reference : unresolved) {
            warnings->push_back(unresolved_warning(reference, "the value of " + name));
        }
    }
    return problems;
}

RunLog Host::run(std::string_view command, std::string_view argument)
{
    RunLog log;
    run(command, argument, log);
    return log;
}

void Host::run(std::string_view command, std::string_view argument, RunLog &log)
{
    if (current_run_ != nullptr) throw std::logic_error("Host::run called during a run");
    // The last run's variables keep the room of their texts for this run's; the first set is
    // taken first, so that a run setting the same names as the last finds each name in place.
    for (auto variable = log.variables.rbegin(); variable != log.variables.rend(); ++variable) {
        spare_variables_.push_back(std::move(*variable));
    }
    log.variables.clear();
    log.messages.clear();
    log.records.clear();
    log.errors.clear();
    log.warnings.clear();
    log.nested.clear();
    log.command.assign(command);
    log.argument.assign(argument);
    log.result = 0;
    log.variables.reserve(kExpectedVariables);
    ScopedValue<RunLog *> running(current_run_, &log);
    log.result = call_command(command, argument);
}

void Host::report(std::string error) { current_run_->errors.push_back(std::move(error)); }

void Host::warn(std::string warning) { current_run_->warnings.push_back(std::move(warning)); }

int32_t Host::call_command(std::string_view name, std::string_view argument)
{
    const PluginCommand *command = find_command(name);
    if (command == nullptr) {
        report("no loaded plug-in offers the command " + std::string(name));
        return kCallbackFailure;
    }
    if (depth_ >= kMaxCommandDepth) {
        report(std::string(name) + " not run: commands nested deeper than " +
               std::to_string(kMaxCommandDepth));
        return kCallbackFailure;
    }
    // A context of its own for every call, as a plug-in may keep nothing of it afterwards. The
    // host's own slots stay null: this host finds everything through the handle.
    AimHostContext context{};
    context.host = this;
    context.execute = &Host::execute_callback;
    context.read_variable = &Host::read_variable_callback;
    const std::string text(argument); // the plug-in gets a NUL-terminated copy it cannot harm
    ScopedValue<std::string_view> running(running_command_, command->name);
    if (depth_ == 0) {
        ScopedValue<int> nested(depth_, depth_ + 1);
        return command->function(&context, text.c_str());
    }
    // The log entry is made before the call, so nested commands appear in the order started.
    const std::size_t entry = current_run_->nested.size();
    current_run_->nested.push_back(NestedCommand{std::string(name), text, 0});
    ScopedValue<int> nested(depth_, depth_ + 1);
    const int32_t result = command->function(&context, text.c_str());
    current_run_->nested[entry].result = result;
    return result;
}

int32_t AIM_CALL Host::execute_callback(AimHostHandle handle, const char *target, const char *text,
                                        const char *options) noexcept
{
    auto *host = static_cast<Host *>(handle);
    if (host == nullptr || host->current_run_ == nullptr) return kCallbackFailure;
    try {
        return host->execute(target, text, options);
    } catch (...) {
        // Only running out of memory gets here; the plug-in is told that the call failed.
        return kCallbackFailure;
    }
}

int32_t AIM_CALL Host::read_variable_callback(AimHostHandle handle, char *buffer,
                                              const char *name) noexcept
{
    auto *host = static_cast<Host *>(handle);
    if (host == nullptr || host->current_run_ == nullptr) return kCallbackFailure;
    try {
        return host->read_variable(buffer, name);
    } catch (...) {
        return kCallbackFailure;
    }
}

int32_t Host::execute(const char *target, const char *text, const char *options)
{
    if (target == nullptr) {
        report("execute callback called with a null target");
        return kCallbackFailure;
    }
    if (text == nullptr || options == nullptr) {
        report(std::string("execute callback for ") + target + " called with a null " +
               (text == nullptr ? "text" : "options text"));
        return kCallbackFailure;
    }
    const std::string_view destination(target);
    if (destination == AIM_TARGET_ENVIRONMENT) return assign_in_run(text);
    if (destination == AIM_TARGET_SHELL) {
        current_run_->messages.emplace_back(text);
        return 0;
    }
    if (destination == AIM_TARGET_RECORD_BUFFER) return apply_record_command(text);
    return call_command(destination, text);
}

int32_t Host::assign_in_run(std::string_view assignment)
{
    const auto parsed = split_assignment(assignment);
    if (!parsed) {
        report(AIM_TARGET_ENVIRONMENT ": not an assignment NAME=VALUE: " +
               std::string(assignment));
        return kCallbackFailure;
    }
    // Most values hold no reference: they are taken as they are, with no expansion at all.
    const bool has_reference = parsed->value.find("$(") != std::string_view::npos;
    std::vector<std::string> problems;
    std::vector<std::string> unresolved;
    std::string expanded;
    // Resolved before the variable is entered in the log, so that a reference to the variable
    // itself gives the value it had before this assignment.
    if (has_reference) expanded = expand(parsed->value, problems, unresolved);
    auto &logged = current_run_->variables;
    const auto found =
        std::find_if(logged.begin(), logged.end(), [&](const VariableAssignment &earlier) {
            return earlier.name == parsed->name;
        });
    const bool set_before = found != logged.end();
    // The log entry is made in place, from the room an earlier run's entry left where there is
    // one, and the host's variable copied from it: a run sets a handful of variables over and
    // over, and each allocation less counts.
    VariableAssignment *entry = nullptr;
    if (set_before) {
        entry = &*found;
    } else if (!spare_variables_.empty()) {
        entry = &logged.emplace_back(std::move(spare_variables_.back()));
        spare_variables_.pop_back();
        if (entry->name != parsed->name) entry->name.assign(parsed->name);
    } else {
        entry = &logged.emplace_back();
        entry->name.assign(parsed->name);
    }
    if (has_reference) {
        entry->value = std::move(expanded);
    } else {
        // Into the room the entry has: clear and append never give it back, nor go through
        // the general replace that assign does.
        entry->value.clear();
        entry->value.append(parsed->value.data(), parsed->value.size());
    }
    if (!fresh_runs_) variables_.insert_or_assign(entry->name, entry->value);
    // Most values hold no reference: the set is looked at only for those that do.
    if (has_reference && file_text_commands_.count(running_command_) != 0) {
        // One warning a reference, whether it named a variable or not.
        for (const auto reference : references_in(parsed->value)) {
            warn("the value of " + entry->name + " that " + std::string(running_command_) +
                 " read from its file holds " + std::string(reference) +
                 ", which the host resolved as in any value");
        }
    } else {
        for (const auto &reference : unresolved) {
            warn(unresolved_warning(reference, "the value of " + entry->name));
        }
    }
    if (set_before) {
        warn("the variable " + entry->name + " is set twice in this run; the last value is kept");
    }
    for (auto &problem : problems) report(AIM_TARGET_ENVIRONMENT ": " + std::move(problem));
    return problems.empty() ? 0 : kCallbackFailure;
}

int32_t Host::apply_record_command(std::string_view command)
{
    const auto parsed = parse_record_command(command);
    if (!parsed) {
        report(AIM_TARGET_RECORD_BUFFER ": not a command set RECORD \"TEXT\": " +
               std::string(command));
        return kCallbackFailure;
    }
    // Where every run starts afresh, the run's log is the one copy of its records.
    Record *kept = nullptr;
    if (!fresh_runs_) {
        kept = &records_.try_emplace(std::string(parsed->record)).first->second;
        kept->name = parsed->record;
    }
    Record &logged = record_named(current_run_->records, parsed->record);

    // The field name is taken before any reference is resolved, so a value brought in by a
    // reference can never turn into a field of its own.
    const auto field = split_assignment(parsed->text);
    if (!field) {
        if (kept != nullptr) kept->ignored.emplace_back(parsed->text);
        logged.ignored.emplace_back(parsed->text);
        // A blank line is layout in a definition file, not a mistake.
        if (parsed->text.find_first_not_of(" \t") != std::string_view::npos) {
            warn("record " + std::string(parsed->record) +
                 ": a line that is not FIELD=VALUE, kept as ignored: " +
                 std::string(parsed->text));
        }
        return 0;
    }
    std::vector<std::string> problems;
    std::vector<std::string> unresolved;
    const std::string value = expand(field->value, problems, unresolved);
    for (const auto &reference : unresolved) {
        warn(unresolved_warning(reference, "the field " + std::string(field->name) +
                                               " of record " + std::string(parsed->record)));
    }
    if (kept != nullptr) kept->set_field(field->name, value);
    if (logged.set_field(field->name, value)) {
        warn("record " + std::string(parsed->record) + ": the field " +
             std::string(field->name) + " is set twice in this run; the last value is kept");
    }
    for (auto &problem : problems) report(AIM_TARGET_RECORD_BUFFER ": " + std::move(problem));
    return problems.empty() ? 0 : kCallbackFailure;
}

int32_t Host::read_variable(char *buffer, const char *name)
{
    if (buffer == nullptr) {
        report("variable-read callback called with a null buffer");
        return kCallbackFailure;
    }
    if (name == nullptr) {
        buffer[0] = '\0';
        report("variable-read callback called with a null variable name");
        return kCallbackFailure;
    }
    const std::string value = value_of(name);
    constexpr std::size_t kMaxValueLength = AIM_VARIABLE_BUFFER_SIZE - 1;
    const std::size_t length = std::min(value.size(), kMaxValueLength);
    std::memcpy(buffer, value.data(), length);
    buffer[length] = '\0';
    if (value.size() > kMaxValueLength) {
        report("variable-read callback: the value of " + std::string(name) + " has " +
               std::to_string(value.size()) + " bytes; only the first " +
               std::to_string(kMaxValueLength) + " fit the caller's buffer");
        return kCallbackFailure;
    }
    return 0;
}

} // namespace aim::host
