// SPDX-License-Identifier: GPL-3.0-or-later
// The hidden load, built as a module of its own against LibreOffice's UNO headers: the
// document is loaded without a frame anyone could see, through the office's own desktop.

#include "office/hidden/hidden_load.h"

#include "office/pdf_settings.h"

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/task/PasswordRequest.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionDisapprove.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/text/XDocumentIndexesSupplier.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XRefreshable.hpp>
#include <cppuhelper/implbase1.hxx>
#include <rtl/ref.hxx>
#include <rtl/ustring.hxx>

#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

namespace quenlet::hidden {

namespace {

namespace css = com::sun::star;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using rtl::OString;
using rtl::OUString;
using Arguments = css::uno::Sequence<css::beans::PropertyValue>;

using ServiceFactoryFunction = Reference<css::lang::XMultiServiceFactory>();
using AcquireFunction = void(sal_uInt32);
using ReleaseFunction = sal_uInt32();
using DialogModeFunction = void(int);
using FontTableFunction = void();
// The flags are an enumeration of int: passed as one.
using AddFontPairFunction = void(const OUString &, const OUString &, int);
// AddFontSubstituteFlags::ALWAYS, what the font table's "Always" sets: the pair applies wherever
// the font is asked for, the PDF included.
constexpr int kReplaceAlways = 1;
// LibreOffice's DialogCancelMode::LOKSilent, what documentLoad's Batch option sets: every
// dialog cancelled at once. (Read back from 7.4 after such a load; 3 would make every dialog
// abort the process.)
constexpr int kDialogsCancelled = 2;

OUString fromUtf8(const std::string &text)
{
    return OUString(text.data(), static_cast<sal_Int32>(text.size()), RTL_TEXTENCODING_UTF8);
}

std::string toUtf8(const OUString &text)
{
    const OString bytes = OUStringToOString(text, RTL_TEXTENCODING_UTF8);
    return std::string(bytes.getStr(), static_cast<std::size_t>(bytes.getLength()));
}

struct Argument {
    const char *name;
    css::uno::Any value;
};

Arguments arguments(const std::vector<Argument> &given)
{
    Arguments result(static_cast<sal_Int32>(given.size()));
    for (sal_Int32 i = 0; i < result.getLength(); ++i) {
        result[i].Name = OUString::createFromAscii(given[static_cast<std::size_t>(i)].name);
        result[i].Value = given[static_cast<std::size_t>(i)].value;
    }
    return result;
}

// Every call into the office holds its one big lock, as LibreOfficeKit's own calls do. Released
// all at once (LibreOffice's release gives up every level this thread holds): never nested.
class SolarMutexHold {
public:
    explicit SolarMutexHold(const EntryPoints &entries)
        : m_release(reinterpret_cast<ReleaseFunction *>(entries.releaseSolarMutex))
    {
        reinterpret_cast<AcquireFunction *>(entries.acquireSolarMutex)(1);
    }
    ~SolarMutexHold() { m_release(); }
    SolarMutexHold(const SolarMutexHold &) = delete;
    SolarMutexHold &operator=(const SolarMutexHold &) = delete;

private:
    ReleaseFunction *m_release;
};

// Nobody is there to answer a question: every one is turned down (a password asked for, a
// repair offered, a filter to choose), and a password asked for is noted as the reason.
class RefusingHandler final : public cppu::WeakImplHelper1<css::task::XInteractionHandler> {
public:
    void SAL_CALL handle(const Reference<css::task::XInteractionRequest> &request) override
    {
        if (cppu::UnoType<css::task::PasswordRequest>::get().isAssignableFrom(
                request->getRequest().getValueType()))
            m_passwordAsked = true;
        const auto continuations = request->getContinuations();
        for (const auto &continuation : continuations) {
            if (Reference<css::task::XInteractionAbort> abort { continuation, UNO_QUERY }; abort.is()) {
                abort->select();
                return;
            }
        }
        for (const auto &continuation : continuations) {
            if (Reference<css::task::XInteractionDisapprove> disapprove { continuation, UNO_QUERY };
                disapprove.is()) {
                disapprove->select();
                return;
            }
        }
    }

    bool passwordAsked() const { return m_passwordAsked; }

private:
    bool m_passwordAsked = false;
};

// Holds the lock its load took until it is closed: let go between load and PDF, the office's
// main loop takes it to lay the document out in the background, and the PDF waits for that
// (one hand-off per document, up to a tenth of a second on a busy machine) only to lay it out
// again as it writes.
class HiddenDocument final : public LoadedDocument {
public:
    HiddenDocument(std::unique_ptr<SolarMutexHold> hold, Reference<css::lang::XComponent> component)
        : m_hold(std::move(hold)), m_component(std::move(component))
    {
    }

    ~HiddenDocument() override
    {
        try {
            if (Reference<css::util::XCloseable> closeable { m_component, UNO_QUERY }; closeable.is())
                closeable->close(true);
            else
                m_component->dispose();
        } catch (const css::uno::Exception &) {
            // Closed by its owner already, or vetoed by nobody we know: nothing left to do.
        }
        m_component.clear();
    }

    bool savePdf(const std::string &url, std::string &error) override
    {
        std::vector<Argument> filterData;
        for (const PdfSetting &setting : kPdfSettings) {
            const bool flag = std::strcmp(setting.type, "boolean") == 0;
            filterData.push_back({ setting.name,
                flag ? css::uno::Any(std::strcmp(setting.value, "true") == 0)
                     : css::uno::Any(static_cast<sal_Int32>(std::atol(setting.value))) });
        }
        const Arguments store = arguments({
            { "FilterName", css::uno::Any(OUString("writer_pdf_Export")) },
            { "Overwrite", css::uno::Any(true) },
            { "FilterData", css::uno::Any(arguments(filterData)) },
        });
        try {
            Reference<css::frame::XStorable> storable(m_component, css::uno::UNO_QUERY_THROW);
            storable->storeToURL(fromUtf8(url), store);
            return true;
        } catch (const css::uno::Exception &e) {
            error = "exception: " + toUtf8(e.Message);
            return false;
        }
    }

    // Each index's own update lays the document out again and then fills in its page numbers,
    // all under the lock this document holds.
    void updateIndexes() override
    {
        try {
            const Reference<css::text::XDocumentIndexesSupplier> supplier(m_component, UNO_QUERY);
            if (!supplier.is())
                return;
            const Reference<css::container::XIndexAccess> indexes = supplier->getDocumentIndexes();
            for (sal_Int32 i = 0; indexes.is() && i < indexes->getCount(); ++i) {
                if (const Reference<css::util::XRefreshable> index { indexes->getByIndex(i), UNO_QUERY };
                    index.is())
                    index->refresh();
            }
        } catch (const css::uno::Exception &) {
            // An index LibreOffice cannot update keeps what the document says; the PDF still comes.
        }
    }

private:
    std::unique_ptr<SolarMutexHold> m_hold; // first in, last out
    Reference<css::lang::XComponent> m_component;
};

class HiddenLoader final : public Loader {
public:
    HiddenLoader(const EntryPoints &entries, Reference<css::frame::XComponentLoader> desktop)
        : m_entries(entries), m_desktop(std::move(desktop))
    {
    }

    LoadOutcome load(const std::string &url) override
    {
        LoadOutcome outcome;
        const rtl::Reference<RefusingHandler> handler(new RefusingHandler);
        // What documentLoad passes, less the frame: macros never run, and no question is put.
        const Arguments load = arguments({
            { "Hidden", css::uno::Any(true) },
            { "ReadOnly", css::uno::Any(true) },
            { "Silent", css::uno::Any(true) },
            { "MacroExecutionMode", css::uno::Any(css::document::MacroExecMode::NEVER_EXECUTE) },
            { "InteractionHandler", css::uno::Any(Reference<css::task::XInteractionHandler>(handler.get())) },
        });
        auto hold = std::make_unique<SolarMutexHold>(m_entries);
        try {
            Reference<css::lang::XComponent> component
                = m_desktop->loadComponentFromURL(fromUtf8(url), "_blank", 0, load);
            if (component.is())
                outcome.document = std::make_unique<HiddenDocument>(std::move(hold), std::move(component));
            else
                outcome.error = "loadComponentFromURL returned an empty reference";
        } catch (const css::uno::Exception &e) {
            outcome.error = toUtf8(e.Message);
        }
        outcome.passwordProtected = !outcome.document && handler->passwordAsked();
        return outcome;
    }

    bool choosesFonts() const override { return m_entries.applyFontTable != nullptr; }

    // As the office's options do, but for the pairs added: the table is put in place again from
    // the settings, then the choices join it. Each step empties the font caches once.
    void chooseFonts(const std::vector<FontSubstitution> &choices) override
    {
        if (!choosesFonts())
            return;
        SolarMutexHold hold(m_entries);
        reinterpret_cast<FontTableFunction *>(m_entries.applyFontTable)();
        if (choices.empty())
            return;
        reinterpret_cast<FontTableFunction *>(m_entries.beginFontChange)();
        for (const FontSubstitution &choice : choices)
            reinterpret_cast<AddFontPairFunction *>(m_entries.addFontPair)(
                fromUtf8(choice.wordFont), fromUtf8(choice.substitute), kReplaceAlways);
        reinterpret_cast<FontTableFunction *>(m_entries.endFontChange)();
    }

private:
    const EntryPoints m_entries;
    Reference<css::frame::XComponentLoader> m_desktop;
};

} // namespace

extern "C" __attribute__((visibility("default"))) Loader *quenletHiddenLoader(
    const EntryPoints &entries, std::string &problem)
{
    SolarMutexHold hold(entries);
    try {
        const Reference<css::lang::XMultiServiceFactory> factory
            = reinterpret_cast<ServiceFactoryFunction *>(entries.serviceFactory)();
        if (!factory.is()) {
            problem = "LibreOffice has no service manager";
            return nullptr;
        }
        Reference<css::frame::XComponentLoader> desktop(
            factory->createInstance("com.sun.star.frame.Desktop"), UNO_QUERY);
        if (!desktop.is()) {
            problem = "LibreOffice has no desktop to load documents with";
            return nullptr;
        }
        reinterpret_cast<DialogModeFunction *>(entries.setDialogCancelMode)(kDialogsCancelled);
        return new HiddenLoader(entries, std::move(desktop));
    } catch (const css::uno::Exception &e) {
        problem = "LibreOffice's desktop did not start: " + toUtf8(e.Message);
        return nullptr;
    }
}

static_assert(std::is_same_v<decltype(&quenletHiddenLoader), ModuleEntry *>);

} // namespace quenlet::hidden
