// The maker's contacts reader: the entry of libostrany.so in the program folder, loaded when
// first needed, or a stand-in a test sets. It fills a record model's four list heads.
//
// Thread rules: set the reader on the owner's thread while no worker runs; read is called by
// the one worker.
#pragma once

#include "app/core/RecordModel.h"
#include "app/core/Worker.h"

#include <string>

namespace core {

class ContactsReader {
public:
    explicit ContactsReader(std::string programFolder) : programFolder_(std::move(programFolder)) {}

    // A stand-in reader (a test's), used instead of the library's.
    void setReader(OstranyReadFn reader);
    // A reader that gives up when asked: a close made while it reads need not wait for it.
    void setGiveUpReader(OstranyReadOrGiveUpFn reader);

    // Reads the database at `path` into `model`'s heads, replacing (not freeing: the reader
    // owns its lists) those of an earlier call. Only a close (`token`) makes a reader that can
    // give up do so; a stop lets it end. A missing library reads as a reader that finds nothing.
    void read(const std::string& path, RecordModel& model, const StopToken& token);

private:
    void load();

    std::string programFolder_;
    OstranyReadFn reader_ = nullptr;
    OstranyReadOrGiveUpFn giveUpReader_ = nullptr;
    bool loaded_ = false;
};

} // namespace core
