/*
 * Fills one settings record from build-time macros and the product version on the first call;
 * later calls return the same constant object.
 */
#include "src/commands/update/settings.hpp"

#include "common/product/product.hpp"

#ifndef VISTELO_PRODUCT_HOST
#define VISTELO_PRODUCT_HOST "vistelo.invalid"
#endif
#ifndef VISTELO_UPDATER_PUBLIC_KEY
#define VISTELO_UPDATER_PUBLIC_KEY ""
#endif

namespace vistelo::update {

const UpdateSettings& build_settings() {
    static const UpdateSettings settings = [] {
        UpdateSettings s;
        s.product_host = VISTELO_PRODUCT_HOST;
        // Derived from `product_host`, so the host must be assigned first.
        s.product_domain = "https://" + s.product_host;
        s.version = std::string(product::kVersion);
        s.updater_public_key = VISTELO_UPDATER_PUBLIC_KEY;
        return s;
    }();
    return settings;
}

}  // namespace vistelo::update
