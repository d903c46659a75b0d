#pragma once
// The interfaces the translation pipeline calls. Callers find the optional ones by a type query
// (dynamic_cast); only the chat-completions client offers them.
#include <functional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"

namespace orvanta::translate {

class Translator {
public:
    virtual ~Translator() = default;
    virtual std::string Name() const = 0;
    // Languages are console labels or codes; an empty result without error means a blank text.
    virtual core::Result<std::string> Translate(const core::ContextPtr& ctx, std::string_view source,
                                                std::string_view target, std::string_view text) = 0;
};

// Receives the whole translation accumulated so far, on the calling thread.
using DeltaCallback = std::function<void(const std::string& accumulated)>;

class StreamTranslator : public Translator {
public:
    virtual core::Result<std::string> TranslateStream(const core::ContextPtr& ctx, std::string_view source,
                                                      std::string_view target, std::string_view text,
                                                      const DeltaCallback& onDelta) = 0;
};

class PreviousTranslationSetter {
public:
    virtual ~PreviousTranslationSetter() = default;
    virtual void SetPreviousTranslation(std::string_view sourceText, std::string_view translatedText) = 0;
};

class PreviousTranslationSetterByLang {
public:
    virtual ~PreviousTranslationSetterByLang() = default;
    virtual void SetPreviousTranslationByLang(std::string_view source, std::string_view target,
                                              std::string_view sourceText, std::string_view translatedText) = 0;
};

}  // namespace orvanta::translate
