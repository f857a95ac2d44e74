// The pieces of one recovery (records, reader, worker, scanner, exporter, selection), wired as
// the recovery flow wires them, for tests that drive the scan and the export without the flow.
#pragma once

#include "app/core/ContactsReader.h"
#include "app/core/Export.h"
#include "app/core/RecoveryRecords.h"
#include "app/core/Scan.h"
#include "app/core/Selection.h"
#include "app/core/Worker.h"

struct RecoveryPieces {
    RecoveryPieces(const core::CopyFolder& copies, const std::string& programFolder)
        : copies(copies), reader(programFolder), scanner(records, reader, worker, copies),
          exporter(records, worker), selection(records) {}
    ~RecoveryPieces() { worker.stopAndJoin(); }

    bool startScan(core::WorkerReporter& reporter) {
        return worker.start([this, &reporter] { scanner.run(reporter); });
    }
    bool startExport(core::WorkerReporter& reporter, const std::string& root) {
        selection.recount();
        const core::ExportPlan plan = core::planExport(root, records, selection);
        if (worker.running())
            return false;
        records.exportTotal = selection.exportable();
        records.processedCount = 0;
        exporter.restart();
        return worker.start([this, &reporter, plan] { exporter.run(reporter, plan); });
    }

    core::CopyFolder copies;
    core::RecoveryRecords records;
    core::ContactsReader reader;
    core::WorkerThread worker;
    core::Scanner scanner;
    core::Exporter exporter;
    core::Selection selection;
};
