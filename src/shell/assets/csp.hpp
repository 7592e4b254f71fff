#pragma once
// The content-security policy of every page the shell serves from the embedded assets.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vistelo::shell::assets {

struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
};

// The release policy admits only 'self' scripts; the development server's origins and the
// inline/eval sources are added only in a development build.
std::vector<CspDirective> base_policy(bool development_build);

struct CspAdditions {
    std::vector<std::string> script_hashes;  // "'sha256-...'" source forms
    std::vector<std::string> style_hashes;
    std::optional<std::string> script_nonce;
};

// "name src src; name src;" in directive order; the additions are appended to script-src and
// style-src (a directive that is missing is created at the end).
std::string compose_csp(std::span<const CspDirective> policy, const CspAdditions& additions = {});

}  // namespace vistelo::shell::assets
