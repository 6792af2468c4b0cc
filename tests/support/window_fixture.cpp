#include "window_fixture.h"

#include "settings.h"

namespace tessaline::test {

WindowFixture::WindowFixture(double random, bool load)
    : randomValue(random)
    , window(std::make_unique<MainWindow>(deps(sandbox.settings())))
{
    if (load)
        window->Form_Load();
}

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
        sandbox.programFolder(),
        [this] { return randomValue; },
        [this] { return hasDesktop ? sandbox.desktopLocation() : QString(); },
        [this] { endedProgram = true; },
    };
}

} // namespace tessaline::test
