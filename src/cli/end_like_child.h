#pragma once

namespace vantle::cli {

// Ends Vantle by signal, as the child it waited for ended (or as Vantle was
// told to end while the child ran), so that the calling shell sees the
// interrupt: the signal's default action is restored and the signal raised.
// Called by Main once the command has returned and its console is tidy.
// Gives the exit status a shell would report (128 + signal) should the
// process survive the signal.
int endLikeChild(int signal);

}  // namespace vantle::cli
