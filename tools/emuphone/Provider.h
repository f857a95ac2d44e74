// The emulated phone's content providers: what `content query` prints for the contacts,
// SMS and call log providers, answered from a private snapshot of the databases the phone
// serves (so a query never touches the served files, not even their -shm).
#pragma once

#include <string>
#include <vector>

namespace emuphone {

struct ProviderFiles {
    std::string contacts; // contacts2.db as served (with its -wal beside it, if any)
    std::string calllog;  // calllog.db, or empty
    std::string sms;      // mmssms.db, or empty
};

class Providers {
public:
    // Copies the files (and their -wal and -journal) into `scratch`, a folder of its own.
    bool open(const ProviderFiles& files, const std::string& scratch, std::string& error);
    ~Providers();

    // The output of `content query ARGS...` (ARGS after "query") as the phone's `content`
    // tool prints it on a phone of `sdk`: rows, "No result found.", or an error text (which
    // the tool prints on its standard error and still ends with status 0).
    std::string query(const std::vector<std::string>& args, int sdk) const;

private:
    struct Db;
    std::vector<Db*> dbs_;
    Db* contacts_ = nullptr;
    Db* calllog_ = nullptr;
    Db* sms_ = nullptr;
};

} // namespace emuphone
