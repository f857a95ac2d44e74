// Stands in for the JSON writer in a build without jsoncpp.
#include "tools/samplephone/TruthJson.h"

namespace kestrova::samplephone {

bool writeTruth(const KindResult&, const std::string&, std::string& error) {
    error = "this build has no JSON writer (jsoncpp was not found)";
    return false;
}

} // namespace kestrova::samplephone
