// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expat.h>
#include <zip.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>

// What reads Word and OpenDocument packages: libzip for the container, expat for its parts.
namespace quenlet {

struct ZipCloser {
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;

struct Part {
    bool read = false; // whole, and its CRC holds
    std::string problem;
};

// Reads a part to its end, so that its CRC is checked, handing its bytes to sink on the way. A
// part longer than limit is left unread past it: not read, and its problem says so.
Part readPart(zip_t *archive, zip_uint64_t index, const std::function<void(std::string_view)> &sink = {},
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

// Package parts and flat XML are read with expat: a small stream parser, so a part of any size
// costs one buffer, and one that loads no external entity unless given a handler for them, which
// it never is here. Namespace processing reads prefixed and default namespaces alike.
class XmlReader {
public:
    static constexpr XML_Char kNamespaceSeparator = '\n';

    // One element's start as the reader hands it on.
    struct Element {
        int depth = 0; // 0 for the root
        std::string_view ns;
        std::string_view name;
        const XML_Char **attributes = nullptr;

        bool is(std::string_view wantedNs, std::string_view wantedName) const
        {
            return ns == wantedNs && name == wantedName;
        }
        std::string_view attribute(std::string_view wanted) const
        {
            for (const XML_Char **at = attributes; at && *at; at += 2) {
                if (wanted == *at)
                    return at[1];
            }
            return {};
        }
        // An attribute in a namespace: expat names it by the namespace, our separator and its
        // local name.
        std::string_view attribute(std::string_view wantedNs, std::string_view wanted) const
        {
            for (const XML_Char **at = attributes; at && *at; at += 2) {
                const std::string_view qualified(*at);
                if (qualified.size() == wantedNs.size() + 1 + wanted.size() && qualified.starts_with(wantedNs)
                    && qualified[wantedNs.size()] == kNamespaceSeparator && qualified.ends_with(wanted))
                    return at[1];
            }
            return {};
        }
    };
    // Returns false once it has seen enough; reading stops there.
    using Visit = std::function<bool(const Element &)>;
    // Character data, in the pieces expat hands on (one run of text may come in several).
    using Text = std::function<void(std::string_view)>;
    // What ends a run of text: its element's end, or a comment or processing instruction
    // inside it, which would otherwise join the text before and after it unseen.
    enum class Break { ElementEnd, Markup };
    using Breaks = std::function<void(Break)>;

    explicit XmlReader(Visit visit, Text text = {}, Breaks breaks = {})
        : m_parser(XML_ParserCreateNS(nullptr, kNamespaceSeparator))
        , m_visit(std::move(visit))
        , m_text(std::move(text))
        , m_breaks(std::move(breaks))
    {
        if (!m_parser)
            throw std::bad_alloc();
        XML_SetUserData(m_parser, this);
        XML_SetElementHandler(m_parser, &XmlReader::started, &XmlReader::ended);
        if (m_text)
            XML_SetCharacterDataHandler(m_parser, &XmlReader::characters);
        if (m_breaks) {
            XML_SetCommentHandler(m_parser, &XmlReader::comment);
            XML_SetProcessingInstructionHandler(m_parser, &XmlReader::instruction);
        }
        // Never the external DTD subset either; entity expansion ("billion laughs") is bounded
        // by expat itself from 2.4 on, which the build requires.
        XML_SetParamEntityParsing(m_parser, XML_PARAM_ENTITY_PARSING_NEVER);
    }
    ~XmlReader() { XML_ParserFree(m_parser); }
    XmlReader(const XmlReader &) = delete;
    XmlReader &operator=(const XmlReader &) = delete;

    void feed(std::string_view bytes) { parse(bytes, false); }
    // After the last bytes: whether what was read is well-formed XML.
    bool finish()
    {
        parse({}, true);
        return m_error.empty();
    }
    const std::string &error() const { return m_error; }

private:
    // Expat 2.9 (Debian 13) counts lines in 64 bits and deprecates the call of 2.5 (Debian 12).
    static auto currentLine(XML_Parser parser)
    {
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 9)
        return XML_GetCurrentLineNumber64(parser);
#else
        return XML_GetCurrentLineNumber(parser);
#endif
    }

    void parse(std::string_view bytes, bool last)
    {
        if (m_stopped || !m_error.empty())
            return;
        if (XML_Parse(m_parser, bytes.data(), static_cast<int>(bytes.size()), last) == XML_STATUS_ERROR
            && !m_stopped)
            m_error = std::string(XML_ErrorString(XML_GetErrorCode(m_parser))) + " at line "
                + std::to_string(currentLine(m_parser));
    }

    static void XMLCALL started(void *data, const XML_Char *qualified, const XML_Char **attributes)
    {
        auto &self = *static_cast<XmlReader *>(data);
        const std::string_view name(qualified);
        const auto split = name.find(kNamespaceSeparator);
        Element element { self.m_depth++, {}, name, attributes };
        if (split != std::string_view::npos) {
            element.ns = name.substr(0, split);
            element.name = name.substr(split + 1);
        }
        if (!self.m_visit(element)) {
            self.m_stopped = true;
            XML_StopParser(self.m_parser, XML_FALSE);
        }
    }
    static void XMLCALL ended(void *data, const XML_Char *)
    {
        auto &self = *static_cast<XmlReader *>(data);
        --self.m_depth;
        if (self.m_breaks)
            self.m_breaks(Break::ElementEnd);
    }
    static void XMLCALL comment(void *data, const XML_Char *)
    {
        static_cast<XmlReader *>(data)->m_breaks(Break::Markup);
    }
    static void XMLCALL instruction(void *data, const XML_Char *, const XML_Char *)
    {
        static_cast<XmlReader *>(data)->m_breaks(Break::Markup);
    }
    static void XMLCALL characters(void *data, const XML_Char *text, int length)
    {
        static_cast<XmlReader *>(data)->m_text(std::string_view(text, static_cast<std::size_t>(length)));
    }

    XML_Parser m_parser;
    Visit m_visit;
    Text m_text;
    Breaks m_breaks;
    int m_depth = 0;
    bool m_stopped = false;
    std::string m_error;
};

} // namespace quenlet
