// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/step_runner.h"

#include "core/error_report.h"

#include <QtGlobal>

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace tessaline {

GuardedProcedure::GuardedProcedure(UserPrompts &prompts, QString location)
    : m_prompts(prompts), m_location(std::move(location))
{
}

void GuardedProcedure::run(const std::vector<Step> &steps)
{
    std::size_t index = 0;
    while (index < steps.size()) {
        const Step &step = steps[index];
        m_line = step.line;
        StepOutcome outcome = StepOutcome::next();
        try {
            outcome = step.action();
        } catch (const AppError &error) {
            if (m_knownHandler && error.number() == m_knownNumber) {
                m_knownHandler();
                return;
            }
            report(error.description());
            ++index;
            continue;
        } catch (...) {
            report(describeCurrentException());
            ++index;
            continue;
        }
        switch (outcome.kind()) {
        case StepOutcome::Kind::Next:
            ++index;
            break;
        case StepOutcome::Kind::End:
            return;
        case StepOutcome::Kind::GoTo: {
            const auto target = std::find_if(
                steps.begin(), steps.end(), [&](const Step &s) { return s.line == outcome.target(); });
            Q_ASSERT_X(
                target != steps.end(), "GuardedProcedure::run", "jump to a line that is not in the table");
            if (target == steps.end())
                return;
            index = static_cast<std::size_t>(target - steps.begin());
            break;
        }
        }
    }
}

void GuardedProcedure::onError(int number, std::function<void()> handler)
{
    m_knownNumber = number;
    m_knownHandler = std::move(handler);
}

void GuardedProcedure::report(const QString &description) const
{
    ReportApplicationError(m_prompts, m_location, description, m_line);
}

QString describeCurrentException()
{
    try {
        throw;
    } catch (const AppError &error) {
        return error.description();
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return AppError::fromNumber(0).description();
    }
}

} // namespace tessaline
