// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace tessaline {

class UserPrompts;

// What a step tells the runner to do next.
class StepOutcome {
public:
    static StepOutcome next() { return StepOutcome(Kind::Next, 0); }
    static StepOutcome goTo(int line) { return StepOutcome(Kind::GoTo, line); }
    static StepOutcome end() { return StepOutcome(Kind::End, 0); }

    enum class Kind { Next, GoTo, End };
    Kind kind() const { return m_kind; }
    int target() const { return m_target; }

private:
    StepOutcome(Kind kind, int target) : m_kind(kind), m_target(target) { }
    Kind m_kind;
    int m_target;
};

// One numbered statement of a guarded procedure. A conditional is a step that returns
// goTo(the line of its false branch) and is followed in the table by the first step of
// its true branch, so that a failing test resumes where the test would have held.
struct Step {
    int line;
    std::function<StepOutcome()> action;

    Step(int lineNumber, std::function<StepOutcome()> act) : line(lineNumber), action(std::move(act)) { }
    template<typename F>
    requires std::is_void_v<std::invoke_result_t<F>> Step(int lineNumber, F act)
        : line(lineNumber), action([a = std::move(act)]() mutable {
            a();
            return StepOutcome::next();
        })
    {
    }
};

// A step that calls a member function of the object whose state the procedure keeps, so
// that a long procedure can be a class with one named function per step.
template<typename Owner, typename Result> Step memberStep(int line, Owner *owner, Result (Owner::*member)())
{
    return Step(line, [owner, member] { return (owner->*member)(); });
}

// Runs a table of numbered steps under one handler: before each step the current line
// is set to the step's number; a step that throws is reported with the procedure's
// location text and that line, and the run resumes at the next step of the table.
class GuardedProcedure {
public:
    GuardedProcedure(UserPrompts &prompts, QString location);

    void run(const std::vector<Step> &steps);

    // A handler that answers one known error number itself; the procedure then ends
    // without the common report.
    void onError(int number, std::function<void()> handler);

    // The last numbered line entered; 0 before the first.
    int line() const { return m_line; }

    // Reports a failure caught outside the step table with the current line.
    void report(const QString &description) const;

private:
    UserPrompts &m_prompts;
    QString m_location;
    int m_line = 0;
    int m_knownNumber = -1;
    std::function<void()> m_knownHandler;
};

// Description of whatever a step threw, as the report shows it.
QString describeCurrentException();

} // namespace tessaline
