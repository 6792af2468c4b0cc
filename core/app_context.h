// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

namespace tessaline {

class Platform;
class Settings;
class UserPrompts;

// The main window's pointer setting, by its classic codes. Long commands show Busy;
// the remove and clear commands read it as the busy sign; the hover rules never
// replace it.
enum class PointerCode { Default = 0, Busy = 11, Custom = 99 };

class WindowPointer {
public:
    PointerCode code() const { return m_code; }
    bool isBusy() const { return m_code == PointerCode::Busy; }
    void set(PointerCode code)
    {
        m_code = code;
        if (m_apply)
            m_apply(code);
    }
    // The window shows each new setting through this.
    void setApply(std::function<void(PointerCode)> apply) { m_apply = std::move(apply); }

private:
    PointerCode m_code = PointerCode::Default;
    std::function<void(PointerCode)> m_apply;
};

// A bar with a whole-number value from 0 to 100 and a text shown on it.
class ProgressDisplay {
public:
    virtual ~ProgressDisplay() = default;
    virtual QString text() const = 0;
    virtual void setText(const QString &text) = 0;
    virtual int value() const = 0;
    // Values past either end are shown at that end.
    virtual void setValue(double value) = 0;
};

// What every command of the window shares.
struct AppContext {
    Settings &settings;
    UserPrompts &prompts;
    WindowPointer &pointer;
    Platform &platform;
    // The folder that holds the program file, native separators, no trailing one.
    QString programFolder;
    // Caption of every message box without a title of its own.
    QString applicationTitle;
};

} // namespace tessaline
