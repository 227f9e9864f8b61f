#!/usr/bin/env bash
# Installs what is missing and builds the program optimised (a unity build, its progress on
# standard error). Without an argument it then runs the program on its built-in settings
# with the real web engine: the program serves its demo portal on 127.0.0.1, the portal's
# page presses each of its buttons, and the journal shows what the page asked and what
# native code answered (under xvfb-run when no display is open). With a scenario file ("-"
# reads standard input) it plays that scenario on the headless engine instead (a relative
# path is read from the caller's folder), against the local servers the scenarios need
# (identity verification, FIDO sign-in, the Naver profile service), which the run starts
# on 127.0.0.1 and ends with it. Each run starts with a fresh home folder. Standard output
# carries the journal alone: the installation and build output go to
# build/release-build.log (their tail to standard error when they fail), the application's
# own log and what it prints to build/release/run.log, the local servers' to
# build/release/servers.log. A scenario's notice that an await-* event is still waiting shows
# on standard error as well, and so does the engine's refusal of a page's certificate (their
# control bytes escaped, as in every line the run writes there). Each run ends with one line
# saying what happened, which reaches the terminal whatever the instant of a stop, and names
# every file by a path that works from the folder the run was started in. Ctrl-C (once or twice), Ctrl-\, SIGTERM or a closed terminal stops the
# demo or a scenario through the program's shutdown step, and the run says that it stopped it,
# with the status 128 + the signal (or, when the program then ends otherwise, a crash in its
# shutdown step, how it ended, with its status); one that comes before the program runs ends
# the run at once, the build too, and so does a second one while the program starts; Ctrl-Z
# is refused with a line (a run cannot be suspended); a stop ignored when the run starts (under
# nohup) stays ignored. Either way nothing the run started is left running, and
# nothing of it in the temporary folder. When no source file changed since the last good
# build, the installation and the build are skipped (a scenario, a feed or a test is no source
# of the program); a build folder configured for another path (a copied or moved checkout) is
# configured again, and the program built anew. Two runs on one checkout run one after the
# other. Everything temporary of a run is in its home folder (TMPDIR points there), removed
# however it ends (the home of a run whose script was killed, by the next run, which ends what
# still runs of it first and says so in one line: found in its own temporary folder, or named
# by the checkout's lock that what still runs of it holds, whatever its TMPDIR).
#
# Its rule: this script only starts scripts/run.pl, which does all of it under one supervisor
# (the rule of its stops is in its header; those of its processes, its lock and its words in
# its modules' in scripts/run/); bash cannot wait for a process and take a signal without a
# moment that loses the signal, and a perl of perl-base is on every machine before anything is
# installed.
case "$0" in */*) here="${0%/*}" ;; *) here=. ;; esac
exec perl "$here/run.pl" "$here/.." "$@"
