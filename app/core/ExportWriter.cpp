#include "app/core/ExportWriter.h"

#include "app/core/Text.h"

namespace core {

std::string liveContactLine(const std::string& name, const char* label, const char* value) {
    return exportField(name) + "(" + (label ? label : "") +
           ") : " + exportField(value ? value : "");
}

std::string recoveredContactLine(const std::string& name, const std::string& number) {
    return exportField(name) + " : " + exportField(number);
}

bool Utf16FileSink::writeLine(const std::string& utf8) {
    return file_.WriteLine(utf8ToUtf16(utf8)) != 0;
}

} // namespace core
