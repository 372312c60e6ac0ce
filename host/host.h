// The host: loads plug-ins, keeps host variables and records, and runs commands by name with a
// host context whose callbacks act on them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host_interface.h"
#include "plugin.h"
#include "record.h"

namespace aim::host {

// A variable a run set, as the host carried it out: the value with its references resolved.
// A run's variables are kept as a record's fields are: in the order first set, each with the
// last value set.
struct VariableAssignment {
    std::string name;
    std::string value;
};

// A command that a command had the host run for it, and what it returned.
struct NestedCommand {
    std::string command;
    std::string argument;
    int32_t result = 0;
};

// The log of one command run, nested commands included.
struct RunLog {
    std::string command;
    std::string argument;
    int32_t result = 0;
    std::vector<VariableAssignment> variables; // in the order first set, each with its last
                                               // value (set twice: a warning below)
    std::vector<std::string> messages;         // shell messages, in order
    std::vector<Record> records;               // what the run did to each record it touched,
                                               // in the order first touched
    std::vector<std::string> errors;           // callbacks the host refused or cut, and why
    std::vector<std::string> warnings;         // what the host carried out but looks wrong: a
                                               // reference to no variable, a value set twice,
                                               // a record line that is not FIELD=VALUE
    std::vector<NestedCommand> nested;         // commands run on the command's behalf, in order

    // The last value the run gave the variable `name`, or null.
    const std::string *variable(std::string_view name) const;
};

// The plug-ins a host offers commands from. Once loaded they are only read, so several hosts,
// one per thread, can share one set: each has its own variables and records.
class PluginSet {
public:
    PluginSet() = default;
    PluginSet(const PluginSet &) = delete;
    PluginSet &operator=(const PluginSet &) = delete;
    ~PluginSet();

    // Loads a plug-in and offers its commands. A plug-in whose command name is already offered
    // (or is one of the host's own targets) is refused as a whole: PluginError, and nothing of
    // it stays loaded. Not to be called while a host that shares the set is running.
    const Plugin &load(const std::string &file);
    const std::vector<std::unique_ptr<Plugin>> &plugins() const { return plugins_; }
    const PluginCommand *find_command(std::string_view name) const;

private:
    // A command on offer and the plug-in that offers it.
    struct OfferedCommand {
        const Plugin *plugin;
        const PluginCommand *command;
    };

    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::map<std::string, OfferedCommand, std::less<>> commands_;
};

class Host {
public:
    // Commands that run commands through the host stop at this depth, the outermost counting
    // as one; the call that would go deeper is refused.
    static constexpr int kMaxCommandDepth = 16;
    // What the execute and variable-read callbacks return when the host cannot carry them out.
    static constexpr int32_t kCallbackFailure = -1;
    // Room made in a run's log for this many assignments at once (a header read sends eight,
    // a record import eleven).
    static constexpr std::size_t kExpectedVariables = 16;

    // A host with a plug-in set of its own, or one that shares `plugins` with other hosts.
    Host();
    explicit Host(std::shared_ptr<PluginSet> plugins);
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;
    ~Host();

    // Loads a plug-in into this host's plug-in set (see PluginSet::load).
    const Plugin &load_plugin(const std::string &file) { return plugins_->load(file); }
    const std::vector<std::unique_ptr<Plugin>> &plugins() const { return plugins_->plugins(); }
    const PluginCommand *find_command(std::string_view name) const
    {
        return plugins_->find_command(name);
    }

    // Carries out an assignment NAME=VALUE, resolving the references in VALUE. Returns what went
    // wrong: empty when it was carried out cleanly. A text that is not an assignment sets
    // nothing. References to no variable are named in `warnings` when it is given.
    std::vector<std::string> assign(std::string_view assignment,
                                    std::vector<std::string> *warnings = nullptr);

    // The value a reference or a variable read gives: the host variable, else, for a name
    // allowed with consult_environment_for, the variable of the process environment, else the
    // empty text.
    std::string value_of(std::string_view name) const;

    // The names for which the process environment stands in for a host variable that is not
    // set. By default there are none: a value a plug-in sends (a drawing's text among them)
    // must not bring the environment of the process into the host's variables and records.
    void consult_environment_for(const std::vector<std::string> &names);

    // The values `command` sends are text it read from a file, not written by hand in the
    // host's language: a reference in one is resolved as in any value, and warned of.
    void treat_values_as_file_text(std::string_view command);

    // From now on every run starts from the variables the host holds now and without records,
    // so that what one run sets is never seen by the next: the output of a run then depends on
    // its argument alone, not on the runs before it. The host's variables and records then stay
    // as they are: each run's log holds the one copy of what the run set and filled.
    void start_every_run_from_here();

    const std::map<std::string, std::string, std::less<>> &variables() const { return variables_; }
    // Every record the host holds, whatever run filled it (none once every run starts afresh).
    const std::map<std::string, Record, std::less<>> &records() const { return records_; }

    // Runs the command `command` with `argument` and returns its log. An unknown command gives
    // the result kCallbackFailure and an error in the log. Not to be called from within a run.
    RunLog run(std::string_view command, std::string_view argument);
    // The same into `log`, which is emptied first: a caller that runs one command after another
    // hands in the log of the last run, and the room its texts took is used again (a scan then
    // makes no heap allocation for a variable whose name and value fit the room of the last).
    void run(std::string_view command, std::string_view argument, RunLog &log);

private:
    static int32_t AIM_CALL execute_callback(AimHostHandle handle, const char *target,
                                             const char *text, const char *options) noexcept;
    static int32_t AIM_CALL read_variable_callback(AimHostHandle handle, char *buffer,
                                                   const char *name) noexcept;

    std::optional<std::string> lookup(std::string_view name) const;
    int32_t call_command(std::string_view name, std::string_view argument);
    int32_t execute(const char *target, const char *text, const char *options);
    int32_t read_variable(char *buffer, const char *name);
    int32_t assign_in_run(std::string_view assignment);
    int32_t apply_record_command(std::string_view command);
    std::string expand(std::string_view text, std::vector<std::string> &problems,
                       std::vector<std::string> &unresolved) const;
    void report(std::string error);
    void warn(std::string warning);

    std::shared_ptr<PluginSet> plugins_;
    std::map<std::string, std::string, std::less<>> variables_;
    bool fresh_runs_ = false; // see start_every_run_from_here()
    std::map<std::string, Record, std::less<>> records_;
    std::set<std::string, std::less<>> environment_names_;
    std::set<std::string, std::less<>> file_text_commands_;
    // The variables of earlier logs handed back to run(): taken again, with the room of their
    // texts, by the next run's assignments.
    std::vector<VariableAssignment> spare_variables_;
    std::string_view running_command_; // the innermost command under way
    RunLog *current_run_ = nullptr;
    int depth_ = 0;
};

} // namespace aim::host
