#include "app/core/ContactsReader.h"

#include <dlfcn.h>

namespace core {

void ContactsReader::setReader(OstranyReadFn reader) {
    reader_ = reader;
    giveUpReader_ = nullptr;
    loaded_ = true;
}

void ContactsReader::setGiveUpReader(OstranyReadOrGiveUpFn reader) {
    reader_ = nullptr;
    giveUpReader_ = reader;
    loaded_ = true;
}

void ContactsReader::load() {
    loaded_ = true;
    const std::string lib = programFolder_ + "/" + kOstranyLibrary;
    // The library stays loaded for the life of the process: its lists are never freed by the
    // program and must stay valid.
    if (void* handle = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        giveUpReader_ =
            reinterpret_cast<OstranyReadOrGiveUpFn>(::dlsym(handle, kOstranyGiveUpEntry));
        if (!giveUpReader_)
            reader_ = reinterpret_cast<OstranyReadFn>(::dlsym(handle, kOstranyEntry));
    }
}

void ContactsReader::read(const std::string& path, RecordModel& model, const StopToken& token) {
    // The reader frees the lists of its previous call: no index into them may survive.
    model.forgetRowIndex();
    if (!loaded_)
        load();
    if (giveUpReader_) {
        const OstranyGiveUpFn closing = [](void* context) {
            return static_cast<const StopToken*>(context)->closeRequested() ? 1 : 0;
        };
        giveUpReader_(path.c_str(), &model.readerFirstList, &model.contactList, &model.dataRowList,
                      &model.mimetypeList, closing, const_cast<StopToken*>(&token));
        return;
    }
    if (!reader_) {
        model.readerFirstList = nullptr;
        model.contactList = nullptr;
        model.dataRowList = nullptr;
        model.mimetypeList = nullptr;
        return;
    }
    reader_(path.c_str(), &model.readerFirstList, &model.contactList, &model.dataRowList,
            &model.mimetypeList);
}

} // namespace core
