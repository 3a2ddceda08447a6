// Thin POSIX layer for descriptors: reading, writing and the one-write print.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "os/handles.h"

namespace digestbox::os {

// Like open(path, O_RDONLY): blocking, following symbolic links, never creating. Retries EINTR.
// Returns an invalid Fd on failure, its errno value in `*error` when that is given.
Fd OpenForReading(const std::string& path, int* error = nullptr);

// Like OpenForReading, but with O_NONBLOCK: opening a FIFO or a device never waits, for a file
// that should be regular and may have been replaced. Reads of a regular file ignore the flag.
Fd OpenWithoutWaiting(const std::string& path, int* error);

// Where the system has O_PATH: a descriptor that only locates what `path` leads to, following
// symbolic links, without opening it (a FIFO or a device is not opened, and nothing waits), for
// its status and ReopenForReading. Elsewhere, or on failure, an invalid Fd.
Fd LocatePath(const std::string& path);

// Opens for reading, not waiting (O_NONBLOCK), the file that the O_PATH descriptor `located`
// leads to, through /proc/self/fd: the very file whose status was read from `located`, even if
// its name has been given to another meanwhile. Invalid where /proc is not mounted.
// Allocates nothing.
Fd ReopenForReading(int located);

// Asks the system to read `length` bytes of `fd` from `offset` into the page cache now, in the
// background (posix_fadvise WILLNEED), where the system offers that; a hint only.
void AdviseWillNeed(int fd, off_t offset, off_t length);

// Clears O_NONBLOCK on `fd`, so that its reads wait as those of a blocking open do.
void SetBlocking(int fd);

// For a FIFO that was opened for reading with O_NONBLOCK, perhaps before any writer came: waits
// as a blocking open would, until a writer has come (poll reports input, or the end once the
// writers that came have left). Returns at once when one has been and gone already.
void WaitForWriter(int fd);

// Runs `use` when a descriptor is free for it to open, and says whether it ran.
bool WithFreeDescriptor(const std::function<void()>& use);

// Runs `use` with a descriptor free for it to open. When the descriptor limit is reached,
// standard error is closed for the while and afterwards leads to /dev/null: only for a part of
// the run that has nothing more to say on standard error.
void WithSpareDescriptor(const std::function<void()>& use);

// Tells the system that `fd` will be read from start to end (posix_fadvise SEQUENTIAL), where
// the system offers that; a hint only.
void AdviseSequential(int fd);

// Asks for a buffer of `size` bytes in the pipe that `fd` reads from (F_SETPIPE_SZ, where the
// system has it), so that the writer at the other end waits less often; a hint only, ignored
// when `fd` is no pipe or the size is refused.
void GrowPipeBuffer(int fd, std::size_t size);

// Like read(2), retried while interrupted: >0 bytes read, 0 at end of input, -1 on error.
ssize_t ReadSome(int fd, void* buf, std::size_t size);
// Like pread(2), retried while interrupted: >0 bytes read, 0 at end of input, -1 on error.
ssize_t ReadSomeAt(int fd, void* buf, std::size_t size, off_t offset);

// Gives SIGPIPE its default action and unblocks it, whatever the process inherited, so that a
// write to a broken pipe ends the process.
void ResetBrokenPipeSignal();

// Writes all of `text` to `fd`: continued after a short write, retried on EINTR.
// Returns false when a write fails. A broken pipe ends the process by SIGPIPE.
bool WriteAll(int fd, std::string_view text);

// One print: the complete text handed to standard output (error) as one write.
// A failed print to standard output is remembered for OutputLost().
void Print(std::string_view text);
void PrintError(std::string_view text);

// Records a line that should have been printed and could not even be made, for want of memory.
void NoteLostOutput();

// True once a print to standard output has failed (other than by a broken pipe), or a line was
// lost for want of memory.
bool OutputLost();
// The errno value of the first print to standard output that failed; 0 when none has (a line
// lost for want of memory included).
int OutputError();

// Whether a read of `fd` would return at once (bytes, the end, or an error), like poll with no
// wait. A regular file always would.
bool InputReady(int fd);

// Like isatty(3): whether `fd` is a terminal.
bool IsTerminal(int fd);

// The width in columns of the terminal `fd` is (TIOCGWINSZ), or 0 when it does not say.
int TerminalColumns(int fd);

}  // namespace digestbox::os
