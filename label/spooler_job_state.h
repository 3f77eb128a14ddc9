#pragma once

#include "label/print_service.h"

#include <QString>

#include <cstdint>

// What the Windows spooler tells of a printer and of a print job (PRINTER_INFO_2, JOB_INFO_1/2) and
// what the station makes of it, as plain functions: the spooler service asks the spooler, these
// decide. The bits are the spooler's own values (winspool.h), repeated here so that the decisions
// compile and are tested on every platform.
namespace SpoolerBits {
// JOB_INFO_1W::Status
inline constexpr std::uint32_t JobPaused = 0x1;
inline constexpr std::uint32_t JobError = 0x2;
inline constexpr std::uint32_t JobDeleting = 0x4;
inline constexpr std::uint32_t JobSpooling = 0x8;
inline constexpr std::uint32_t JobPrinting = 0x10;
inline constexpr std::uint32_t JobOffline = 0x20;
inline constexpr std::uint32_t JobPaperOut = 0x40;
inline constexpr std::uint32_t JobPrinted = 0x80;
inline constexpr std::uint32_t JobDeleted = 0x100;
inline constexpr std::uint32_t JobBlockedDevq = 0x200;
inline constexpr std::uint32_t JobUserIntervention = 0x400;
inline constexpr std::uint32_t JobRestart = 0x800;
inline constexpr std::uint32_t JobComplete = 0x1000;
inline constexpr std::uint32_t JobRetained = 0x2000;
inline constexpr std::uint32_t JobRenderingLocally = 0x4000;

// PRINTER_INFO_2W::Status
inline constexpr std::uint32_t PrinterPaused = 0x1;
inline constexpr std::uint32_t PrinterError = 0x2;
inline constexpr std::uint32_t PrinterPendingDeletion = 0x4;
inline constexpr std::uint32_t PrinterPaperJam = 0x8;
inline constexpr std::uint32_t PrinterPaperOut = 0x10;
inline constexpr std::uint32_t PrinterManualFeed = 0x20;
inline constexpr std::uint32_t PrinterPaperProblem = 0x40;
inline constexpr std::uint32_t PrinterOffline = 0x80;
inline constexpr std::uint32_t PrinterOutputBinFull = 0x800;
inline constexpr std::uint32_t PrinterNotAvailable = 0x1000;
inline constexpr std::uint32_t PrinterNoToner = 0x40000;
inline constexpr std::uint32_t PrinterUserIntervention = 0x100000;
inline constexpr std::uint32_t PrinterOutOfMemory = 0x200000;
inline constexpr std::uint32_t PrinterDoorOpen = 0x400000;
inline constexpr std::uint32_t PrinterServerUnknown = 0x800000;

// PRINTER_INFO_2W::Attributes
inline constexpr std::uint32_t AttributeWorkOffline = 0x400;
inline constexpr std::uint32_t AttributeKeepPrintedJobs = 0x100;
} // namespace SpoolerBits

// One look at a job in the spooler's queue.
struct SpoolerJobFields {
    bool listed = false;      // the spooler lists the job
    std::uint32_t status = 0; // JOB_STATUS_* bits
    QString statusText;       // pStatus: the port monitor's or driver's words, often empty
    int pagesPrinted = 0;
    int totalPages = 0; // 0 while spooling, and for a driver that does not count
};

// The last look at a job that found it listed, kept for as long as the program runs: the spooler
// drops a printed job from its queue unless the printer keeps printed documents, so a job that is no
// longer listed is judged by how it was seen last.
struct SpoolerJobMemory {
    bool seen = false;
    std::uint32_t status = 0;
    int pagesPrinted = 0;
    int totalPages = 0;
};

// What the memory holds after this look: the look itself when the job is listed, the earlier one
// when it is not.
SpoolerJobMemory rememberSpoolerJob(const SpoolerJobMemory& before, const SpoolerJobFields& now);

// Whether a job that is no longer listed was last seen printed: wholly handed to the printer, or
// printing with every page it counted printed.
bool spoolerJobLastSeenPrinted(const SpoolerJobMemory& last);

// The job's state as the print run and the print records understand it. keepsPrinted: the printer
// keeps printed documents (then a job that is not listed was deleted, not printed and dropped).
TPrintService::JobStatus spoolerJobStatus(const SpoolerJobFields& now, const SpoolerJobMemory& last,
                                          bool keepsPrinted);

// What the history says of a job found listed under its title.
TPrintService::History spoolerJobHistory(const SpoolerJobFields& job);

// Whether the printer takes and prints jobs now, from its status bits and attributes.
TPrintService::Queue spoolerQueueState(std::uint32_t status, std::uint32_t attributes);

// The words for a job's status bits, for the operator and the log.
QString spoolerJobStatusText(std::uint32_t status);
