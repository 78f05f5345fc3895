/*
 * Turns a ScanResult into JSON in two ways, as a Json object or written straight into an open
 * JsonLine, leaving out the optional fields that hold no value.
 */
#include "scan/scan_result.h"

namespace solvane::scan {

core::Json to_json(const ScanResult& result) {
    core::Json j = core::Json::object();
    j["status"] = result.status;
    if (result.direction) j["direction"] = *result.direction;
    if (result.probability) j["probability"] = *result.probability;
    if (result.confidence) j["confidence"] = *result.confidence;
    if (result.quality) j["quality"] = *result.quality;
    return j;
}

// Tests the same fields in the same order as to_json; a field added to one must be added to the
// other, or the two forms differ.
void write_json(core::JsonLine& out, const ScanResult& result) {
    out.begin_object().member("status", result.status);
    if (result.direction) out.member("direction", *result.direction);
    if (result.probability) out.member("probability", *result.probability);
    if (result.confidence) out.member("confidence", *result.confidence);
    if (result.quality) out.member("quality", *result.quality);
    out.end_object();
}

}  // namespace solvane::scan
