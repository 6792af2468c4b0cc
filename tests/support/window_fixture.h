#pragma once

#include "main_window.h"
#include "sandbox.h"
#include "scripted_prompts.h"

#include <memory>

namespace tessaline::test {

// A main window on a sandbox with scripted prompts, as the program builds it, loaded
// and ready to be clicked. The web site visit never happens unless a test asks.
struct WindowFixture
{
    explicit WindowFixture(double random = 0.5, bool load = true);

    // Builds a second window on the same store, as the next start of the program.
    std::unique_ptr<MainWindow> restart();

    Sandbox sandbox;
    ScriptedPrompts prompts;
    double randomValue;
    bool hasDesktop = true;
    bool endedProgram = false;
    std::unique_ptr<MainWindow> window;

private:
    MainWindowDeps deps(Settings &settings);
    std::unique_ptr<Settings> m_restartSettings;
};

} // namespace tessaline::test
