// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/platform.h"
#include "support/sandbox.h"
#include "support/scripted_prompts.h"
#include "window/main_window.h"

#include <memory>

namespace tessaline::test {

// A main window on a sandbox with scripted prompts, as the program builds it, loaded
// and ready to be clicked. The web site visit never happens unless a test asks.
struct WindowFixture {
    // The window runs on the native platform unless a test passes its own double.
    // Whether the load sequence runs as the fixture is built or is left to the test.
    enum class Load { Now, Later };

    explicit WindowFixture(double random = 0.5, Load load = Load::Now, Platform *platform = nullptr);
    ~WindowFixture();

    // Builds a second window on the same store, as the next start of the program.
    std::unique_ptr<MainWindow> restart();

    Sandbox sandbox;
    ScriptedPrompts prompts;
    double randomValue;
    bool hasDesktop = true;
    bool endedProgram = false;
    // How often the empty list got documents (the program starts its warm worker then).
    int listGotDocuments = 0;
    NativePlatform nativePlatform;
    Platform &platform;
    std::unique_ptr<MainWindow> window;

private:
    MainWindowDeps deps(Settings &settings);
    std::unique_ptr<Settings> m_restartSettings;
};

} // namespace tessaline::test
