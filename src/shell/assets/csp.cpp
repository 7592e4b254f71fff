/*
 * Builds the content-security policy as a list of directives and renders it as one header value.
 * base_policy supplies the list for the build kind; compose_csp copies it, merges in the hashes
 * and nonce of a page, and joins the result, leaving the caller's list untouched.
 */
#include "src/shell/assets/csp.hpp"

#include <algorithm>

namespace vistelo::shell::assets {

std::vector<CspDirective> base_policy(bool development_build) {
    std::vector<CspDirective> policy = {
        {"default-src", {"'self'"}},
        {"script-src", {"'self'"}},
        // asset: too: the page fetches screen-sized pictures to read their size headers.
        {"connect-src", {"'self'", "asset:"}},
        {"img-src", {"'self'", "asset:", "data:", "blob:"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"font-src", {"'self'", "data:"}},
    };
    if (development_build) {
        // Addressed by position, so the first three directives must keep their order above. Each
        // assignment replaces the whole list, which is why 'self' and asset: are repeated.
        policy[0].sources = {"'self'", "'unsafe-inline'", "'unsafe-eval'"};
        policy[1].sources = {"'self'", "'unsafe-inline'", "'unsafe-eval'", "http://127.0.0.1:1420"};
        policy[2].sources = {"'self'", "asset:", "http://127.0.0.1:1420", "ws://127.0.0.1:1421"};
    }
    return policy;
}

std::string compose_csp(std::span<const CspDirective> policy, const CspAdditions& additions) {
    std::vector<CspDirective> out(policy.begin(), policy.end());
    // A push_back can move the elements, so a returned reference holds only until the next call;
    // the script additions are finished before the style directive is looked up.
    auto directive = [&](std::string_view name) -> CspDirective& {
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& d) { return d.name == name; });
        if (it != out.end()) return *it;
        out.push_back({std::string(name), {}});
        return out.back();
    };
    auto append = [](CspDirective& d, const std::string& source) {
        if (std::find(d.sources.begin(), d.sources.end(), source) == d.sources.end()) {
            d.sources.push_back(source);
        }
    };
    // Without additions no directive is created: an empty script-src would block every script
    // instead of falling back to default-src.
    if (!additions.script_hashes.empty() || additions.script_nonce) {
        auto& script = directive("script-src");
        for (const auto& h : additions.script_hashes) append(script, h);
        if (additions.script_nonce) append(script, "'nonce-" + *additions.script_nonce + "'");
    }
    // Browsers that support hashes ignore 'unsafe-inline' in a list that carries one, so a style
    // hash also turns off the base policy's general leave for inline styles.
    if (!additions.style_hashes.empty()) {
        auto& style = directive("style-src");
        for (const auto& h : additions.style_hashes) append(style, h);
    }
    std::string text;
    for (const auto& d : out) {
        if (!text.empty()) text += ' ';
        text += d.name;
        for (const auto& s : d.sources) text += ' ' + s;
        text += ';';
    }
    return text;
}

}  // namespace vistelo::shell::assets
