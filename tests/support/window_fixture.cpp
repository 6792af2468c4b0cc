// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/window_fixture.h"

#include "core/settings.h"

namespace tessaline::test {

WindowFixture::WindowFixture(double random, Load load, Platform *platformDouble)
    : randomValue(random)
    , platform(platformDouble ? *platformDouble : nativePlatform)
    , window(std::make_unique<MainWindow>(deps(sandbox.settings())))
{
    if (load == Load::Now)
        window->Form_Load();
}

WindowFixture::~WindowFixture() = default;

std::unique_ptr<MainWindow> WindowFixture::restart()
{
    m_restartSettings = sandbox.reopenSettings();
    auto next = std::make_unique<MainWindow>(deps(*m_restartSettings));
    next->Form_Load();
    return next;
}

MainWindowDeps WindowFixture::deps(Settings &settings)
{
    return {
        settings,
        prompts,
        platform,
        sandbox.programFolder(),
        [this] { return randomValue; },
        [this] { return hasDesktop ? sandbox.desktopLocation() : QString(); },
        [this] { endedProgram = true; },
        [this] { ++listGotDocuments; },
    };
}

} // namespace tessaline::test
