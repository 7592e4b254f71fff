// libFuzzer entry: the JSON reader and the automation request reader must answer any bytes
// with a value or an error, and whatever the reader accepts must read back the same after
// being written out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/automation/request_reader.hpp"
#include "common/json/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vistelo;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto v = json::parse(text)) {
        auto again = json::parse(json::write_compact(*v));
        if (!again || !(*again == *v)) std::abort();
        if (!json::parse(json::write_pretty(*v))) std::abort();
    }
    (void)automation::read_automation_request_text(text);
    return 0;
}
