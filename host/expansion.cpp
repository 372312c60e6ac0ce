/*
 * Implements the host's variable language: expand_references walks the text left to right, copying
 * literal runs and replacing each $(...) through the caller's lookup, while references_in finds
 * the same spans with the same search so both agree on what counts as a reference.
 * split_assignment divides NAME=VALUE at the first '=' and trims blanks from the name only.
 */
#include "expansion.h"

namespace aim::host {

namespace {

constexpr std::string_view kReferenceStart = "$(";
constexpr std::string_view kAppendSeparator = "|+";

// Returns a view into the same buffer, so the result lives only as long as the text; an empty or
// all-blank input gives an empty view.
std::string_view trim_blanks(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // Most names have no blank around them.
    if (!text.empty() && !blank(text.front()) && !blank(text.back())) return text;
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    // Example: for " ab\t" first is 1 and last is 2, so the length is 2 and the result is "ab".
    return text.substr(first, last - first + 1);
}

bool ends_in_separator(std::string_view value)
{
    return !value.empty() && (value.back() == '\\' || value.back() == '/');
}

} // namespace

std::string expand_references(std::string_view text, const VariableLookup &lookup,
                              std::vector<std::string> *problems,
                              std::vector<std::string> *unresolved)
{
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        const auto start = text.find(kReferenceStart, position);
        if (start == std::string_view::npos) break;
        const auto body_start = start + kReferenceStart.size();
        // The first ')' after the opening ends the reference, so a name cannot hold a parenthesis:
        // in "$(a(b))" the body is "a(b" and the second ')' stays literal.
        const auto close = text.find(')', body_start);
        if (close == std::string_view::npos) break; // unterminated: the rest stays literal

        // Literal text before a reference is copied only once the reference is known to close;
        // otherwise the append after the loop copies it together with the unterminated rest.
        out.append(text.substr(position, start - position));
        const auto reference = text.substr(start, close + 1 - start);
        const auto body = text.substr(body_start, close - body_start);
        // Only the first colon splits: "$(P:|+)" gives the name "P" and the modifier "|+", while
        // "$(P:)" has an empty modifier, which differs from |+ and is reported as unknown.
        const auto colon = body.find(':');
        const auto name = body.substr(0, colon);
        const auto modifier =
            colon == std::string_view::npos ? std::string_view{} : body.substr(colon + 1);

        if (name.empty()) {
            if (problems != nullptr) {
                problems->push_back("reference without a variable name: " +
                                    std::string(reference));
            }
            out.append(reference);
        } else if (colon != std::string_view::npos && modifier != kAppendSeparator) {
            if (problems != nullptr) {
                problems->push_back("unknown modifier in " + std::string(reference) +
                                    " (known: |+)");
            }
            out.append(reference);
        } else {
            std::optional<std::string> found = lookup(name);
            // Each failed reference is recorded, so a name referenced twice appears twice.
            if (!found && unresolved != nullptr) unresolved->emplace_back(name);
            std::string value = found ? std::move(*found) : std::string();
            if (colon != std::string_view::npos && !value.empty() && !ends_in_separator(value)) {
                value += kPathSeparator;
            }
            out.append(value);
        }
        position = close + 1;
    }
    out.append(text.substr(position));
    return out;
}

std::vector<std::string_view> references_in(std::string_view text)
{
    std::vector<std::string_view> references;
    std::size_t position = 0;
    for (;;) {
        const auto start = text.find(kReferenceStart, position);
        if (start == std::string_view::npos) break;
        // The same search as in expand_references, so an unterminated "$(" ends the list just as
        // it ends expansion.
        const auto close = text.find(')', start + kReferenceStart.size());
        if (close == std::string_view::npos) break;
        references.push_back(text.substr(start, close + 1 - start));
        position = close + 1;
    }
    return references;
}

std::optional<Assignment> split_assignment(std::string_view text)
{
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const auto name = trim_blanks(text.substr(0, equals));
    if (name.empty()) return std::nullopt;
    // The value starts right after the first '=', so later '=' signs belong to it and an empty
    // value is allowed.
    return Assignment{name, text.substr(equals + 1)};
}

} // namespace aim::host
