#!/usr/bin/perl
# The run command's supervisor (scripts/run.sh says what a run does, and starts this). It reads
# as the run's flow; its processes (scripts/run/Processes.pm), its lock (scripts/run/Lock.pm)
# and its words (scripts/run/Words.pm: its last line and status) are modules of their own, each
# headed by its rule. Its rule:
#
# - A signal handler only records the stop (two assignments). Whatever a stop causes is done by
#   the one main flow, which looks at what was recorded between its steps and at least every
#   0.1 s while it waits; a second signal only records again, so nothing is entered twice and
#   no instant drops a stop.
# - The stops are Ctrl-C (SIGINT), Ctrl-\ (SIGQUIT), SIGTERM and a closed terminal (SIGHUP).
#   A closed terminal is one stop however many hang-ups it brings (the kernel's, then a
#   shell's as it ends). One of them that was ignored when the run started (SIGHUP under
#   nohup) stays ignored, by the run and what it starts, as a shell keeps it. Ctrl-Z (SIGTSTP)
#   suspends nothing: the run says that it cannot be suspended and goes on, since what it
#   started would go on without it.
# - A stop before the program runs ends all of it at once. Once the program runs, a stop is
#   passed on to it (SIGTERM for a hang-up or SIGQUIT) once it can take one (its pid file says
#   so; one that does not come within 60 s of the stop, or a second stop meanwhile, ends the
#   run at once), and the run waits for its shutdown step. A program that has run (its pid file
#   or its end file is written, or its status kept) is never taken for one that starts: a stop
#   that comes once it has ended, its display server still going, stops nothing of it and ends
#   the rest. Where the run ends the program at once, it ends the program first, then its
#   display server and the rest: the program writes nothing more, and never finds its display
#   gone under it.
# - A program that has not ended a bound after the stop was passed to it, or after its end file
#   said that it ends (the program's grace for a stop, 15 s, and 15 s more), is ended at once
#   with what it started (SIGKILL), and the run says so in one line; one found ended by then
#   is not ended, and its end is told as it is.
# - The last line says what happened, and the status agrees: both are the one row of the run's
#   words for how the run ended. How the program ended is read from its end file (it writes it,
#   whole or not at all, in the run's home) and its status alone (its own, kept by a shell
#   between it and xvfb-run, which may fail to clean up after it), never from its log, which
#   holds whatever the application printed; with no end file the run says only what it saw, the
#   signal it passed and the status it reaped. No stop that comes once the last line is chosen
#   changes the status.
# - The last line reaches the terminal whatever the instant of a stop: a key that stops (Ctrl-C,
#   Ctrl-\, Ctrl-Z) makes the terminal throw away what it was given and has not yet shown, so
#   while the run says its last lines, and a moment after, the terminal it is the foreground of
#   keeps them (NOFLSH), then has its own setting back.
# - Every path a line names is one that works from the folder the run was started in.
# - The log is the program's standard error alone; what xvfb-run says goes to a file of the
#   run's home, shown when the program did not run or end under it.
# - Every line the run writes to the terminal, a log's line it copies too, has its control
#   bytes, its bidirectional controls and the bytes that are no UTF-8 written as \xNN, and one
#   that comes while the build's progress line is open starts on a line of its own.
#
# Only modules of perl-base: it runs before the installation of anything.
use strict;
use warnings;

my ($stop, $stops, $hangups, $suspends, %kept_ignored);
BEGIN {
  ($stop, $stops, $hangups, $suspends) = ('', 0, 0, 0);
  for my $name (qw(INT TERM HUP QUIT)) {
    # One ignored when the run starts (nohup's SIGHUP, a background job's SIGINT) stays
    # ignored, for the run and what it starts, as a shell keeps it.
    if (($SIG{$name} // '') eq 'IGNORE') { $kept_ignored{$name} = 1; next }
    $SIG{$name} = sub { return if $name eq 'HUP' && $hangups++; $stop = $name if $stop eq ''; $stops++ };
  }
  $SIG{TSTP} = sub { $suspends++ };
  # A closed reader of standard error must not end the run before it has ended what it started
  # (a handler, unlike an ignored signal, is not inherited by the programs it starts).
  $SIG{PIPE} = sub { };
}

use POSIX qw(:signal_h :termios_h);
use Fcntl qw(:mode);
use File::Path qw(make_path);
use File::Temp qw(tempdir);
use Cwd qw(getcwd realpath);
use Config;

# Its modules are beside it, in scripts/run/.
use lib (($0 =~ m{^(.*)/} ? $1 : '.') . '/run');
use Processes;
use Lock;
use Words;

my $caller = getcwd() // $ENV{PWD} // '.';

my $log = 'build/release/run.log';
my $buildlog = 'build/release-build.log';
my $program = 'build/release/app/velmora_dalvo_inhouse';
my $servers = 'build/release/app/velmora_local_servers';
my $stamp = 'build/release/.run-stamp';
my $runlock = 'build/release/.run-lock';
my @sources = qw(CMakeLists.txt cmake scripts/install-deps.sh scripts/build-options.sh scripts/run.sh scripts/run.pl scripts/run
                 platform positioning wayfinding-framework fido-authenticator fido-client auth-service-client app);

# Every line the run writes to the terminal, its own and those it copies from a log, passes
# here: a control byte (C0, DEL, C1), a bidirectional control or line separator (U+061C, U+200E
# and U+200F, U+2028 to U+202E, U+2066 to U+2069: each of its bytes) or a byte that is no part of
# UTF-8 is written as \xNN, so that no log line can act on the terminal, turn the rest of a line
# around or look like a line of its own; other text, Korean too, is kept as it is.
sub escaped {
  my ($text) = @_;
  utf8::encode($text) if utf8::is_utf8($text);
  $text =~ s{\G(?:([\x20-\x7e]+|(?!\xc2[\x80-\x9f]|\xd8\x9c)[\xc2-\xdf][\x80-\xbf]|\xe0[\xa0-\xbf][\x80-\xbf]
               |(?!\xe2\x80[\x8e\x8f\xa8-\xae]|\xe2\x81[\xa6-\xa9])[\xe1-\xec\xee\xef][\x80-\xbf]{2}
               |\xed[\x80-\x9f][\x80-\xbf]|\xf0[\x90-\xbf][\x80-\xbf]{2}|[\xf1-\xf3][\x80-\xbf]{3}|\xf4[\x80-\x8f][\x80-\xbf]{2})|(.))}
            {defined $2 ? sprintf('\\x%02x', ord $2) : $1}gsex;
  return $text;
}
# The build's progress is one line rewritten in place: a line said while it is open starts on
# a line of its own.
my $progress_open = 0;
sub end_progress { print STDERR "\n" if $progress_open; $progress_open = 0 }
sub say_line { end_progress(); print STDERR map { escaped($_) . "\n" } @_ }

sub usage {
  return "usage: bash scripts/run.sh [SCENARIO-FILE | -]\n"
    . "  without an argument: the demo portal on the real web engine\n"
    . "  SCENARIO-FILE: plays that scenario (app/scenarios/*.txt) headless; -: standard input\n"
    . "  your own portal: VELMORA_BUNDLE=FOLDER, a copy of the bundle whose settings.json names it\n"
    . "    in portalHost, shown for VELMORA_DEMO_SECONDS seconds (60); VELMORA_CA_BUNDLE=CA.pem\n"
    . "    trusts your own CA too (\"Try your own portal\" in README.md)\n";
}

# --- The arguments, before anything runs.
my ($checkout, @argv) = @ARGV;
my $scenario = '';
if (@argv > 1) { say_line "run.sh: one scenario at a time (given: @argv)"; print STDERR usage(); exit 2 }
if (@argv) {
  my $arg = $argv[0];
  if ($arg eq '') { say_line "run.sh: the scenario path is empty; name a scenario file, or - for standard input"; print STDERR usage(); exit 2 }
  if ($arg eq '-h' || $arg eq '--help') { print usage(); exit 0 }
  if ($arg ne '-' && $arg =~ /^-/) { say_line "run.sh: unknown option $arg"; print STDERR usage(); exit 2 }
  $scenario = $arg eq '-' || $arg =~ m{^/} ? $arg : "$caller/$arg";
  if ($scenario ne '-') {
    if (-d $scenario) { say_line "run.sh: $arg is a folder; name one scenario file in it"; exit 2 }
    my $text;
    if (!open(my $in, '<:raw', $scenario)) {
      say_line $arg eq $scenario ? "run.sh: cannot read the scenario file $arg"
                                 : "run.sh: cannot read the scenario file $arg (looked for $scenario)";
      exit 2;
    } else {
      local $/;
      $text = <$in> // '';
    }
    # As the player would say after the build: a NUL byte, or bytes that are not UTF-8.
    if ($text =~ /\x00/ || !utf8::decode($text)) { say_line "run.sh: $arg is not a text file (a scenario is one)"; exit 2 }
  }
}
my $seconds = $ENV{VELMORA_DEMO_SECONDS} // '60';
if ($scenario eq '' && $seconds !~ /^[0-9]+([.][0-9]+)?$/) {
  say_line "run.sh: VELMORA_DEMO_SECONDS takes a number of seconds, not \"$seconds\"";
  exit 2;
}

chdir $checkout or do { say_line "run.sh: cannot enter the checkout $checkout: $!"; exit 1 };
my $here = getcwd() // $checkout;
{
  eval { make_path('build/release') };
  my @unwritable = grep { -e $_ && !-w $_ } ('build/release', $buildlog, $log, 'build/release/servers.log', $stamp);
  if (!-d 'build/release' || @unwritable) {
    say_line "run.sh: you may not write the checkout's build folder (" . ($unwritable[0] // 'build/release')
      . " in $here), where the run builds the program and keeps its logs; run it in a clone of your own";
    exit 1;
  }
}
# A path of the checkout as it is reached from the folder the run was started in: as it is from
# the checkout itself, from beneath the caller's folder, or whole.
sub shown {
  my ($path) = @_;
  return $path if $caller eq $here;
  my $under = $caller eq '/' ? '/' : "$caller/";
  return index("$here/", $under) == 0 ? substr("$here/$path", length $under) : "$here/$path";
}

# --- The run's home and its processes. The folder of the homes by its real path: a killed
# run's home is found by it whatever TMPDIR spelt it (a trailing slash, a link).
my $given = defined $ENV{TMPDIR} && $ENV{TMPDIR} ne '' ? $ENV{TMPDIR} : '/tmp';
my $homes = realpath($given);
my $home = defined $homes ? eval { tempdir('velmora-run.XXXXXX', DIR => $homes) } : undef;
if (!defined $home) { say_line "run.sh: cannot make the run's home folder in $given"; exit 1 }
my $started = (state_of($$))[1];
my $identity = defined $started ? "$$ $started" : "$$";
# The home names its supervisor at once: a home without run.pid is one being made.
my $made = open(my $supervisor, '>', "$home/run.pid");
if (!($made && print($supervisor "$identity\n") && close($supervisor) && mkdir("$home/tmp"))) {
  my $why = "$!";
  unlink "$home/run.pid";
  rmdir "$home";
  say_line "run.sh: cannot make the run's home folder in $given ($why)";
  exit 1;
}
$ENV{TMPDIR} = "$home/tmp";
$ENV{VELMORA_RUN_HOME} = $home;
my $finishing = 0;
# Whatever fails unforeseen still ends what the run started and removes its home.
$SIG{__DIE__} = sub {
  return if $^S || !defined $^S || $finishing;
  my ($why) = @_;
  chomp $why;
  finish(1, "run.sh: $why");
};

# The program's files in the home: its pid, once it can take a stop; its end file (see "How the
# program ended" below); its own status, kept by a shell between it and xvfb-run (xvfb-run may
# fail as it cleans up after the program: its display server's end can cut the removal of its
# folder short), when the demo runs under xvfb-run; and what xvfb-run says.
my $pidfile = "$home/program.pid";
my $endfile = "$home/program.end";
my $statusfile = "$home/program.status";
my $wrapped = $scenario eq '' && !$ENV{DISPLAY} && !$ENV{WAYLAND_DISPLAY};
my $displaylog = "$home/xvfb-run.log";

# What every wait does between its looks at the stops: Ctrl-Z is answered at once.
my $suspends_told = 0;
sub heed {
  reap();
  if ($suspends > $suspends_told) {
    $suspends_told = $suspends;
    say_line "run.sh: a run cannot be suspended (Ctrl-Z); it goes on (Ctrl-C stops it)";
  }
}
sub pause { heed(); select(undef, undef, undef, 0.1); heed() }
Processes::setup(home => $home, kept_ignored => \%kept_ignored, lock => \&Lock::handle, say => \&say_line,
                 stops => sub { $stops }, stopping => sub { $stop ne '' && !$finishing }, pause => \&pause,
                 fail => sub { finish(1, "run.sh: $_[0]") });

# The end of a run: nothing of it left, then its line, and its status.
sub finish {
  my ($status, @lines) = @_;
  $finishing = 1;
  my @left = end_run();
  my @why = remove_folder($home, 'run.pid');
  sweep_left_homes($homes);
  say_line "run.sh: processes of the run did not end, even by SIGKILL: @left" if @left;
  say_line "run.sh: cannot remove the run's home $home ($why[0])" if @why;
  # Its status is the one its last line names: a stop that comes once the line is chosen is
  # held off until the end (perl, ending, gives each signal its default action back, and the
  # stop would end the run with another status).
  sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP));
  say_last(@lines);
  exit $status;
}

# Says the run's last LINES so that the terminal shows them whatever the instant of a key that
# stops: such a key has the terminal throw away what it was given and has not yet shown, unless
# NOFLSH is set. A terminal whose foreground the run is keeps them so while they are written and
# a quarter of a second after (its reader may come late), then has its own setting back.
sub say_last {
  my @lines = @_;
  my $fd = fileno(STDERR);
  my $terminal = POSIX::Termios->new;
  my $kept = -t STDERR && (POSIX::tcgetpgrp($fd) // -1) == getpgrp() && $terminal->getattr($fd)
    && !($terminal->getlflag & NOFLSH);
  if ($kept) {
    $terminal->setlflag($terminal->getlflag | NOFLSH);
    $kept = $terminal->setattr($fd, TCSANOW);
  }
  say_line @lines;
  return unless $kept;
  select(undef, undef, undef, 0.25);
  # The setting as it is now, but for the run's NOFLSH.
  return unless $terminal->getattr($fd);
  $terminal->setlflag($terminal->getlflag & ~NOFLSH);
  $terminal->setattr($fd, TCSANOW);
}
sub number_of { my ($name) = @_; return { INT => 2, TERM => 15, HUP => 1, QUIT => 3 }->{$name} }
# A status in words: the shell's 128 + N is named by the signal N.
sub ended_how {
  my ($status) = @_;
  my @names = split ' ', $Config::Config{sig_name} // '';
  my $signal = $status > 128 ? $names[$status - 128] : undef;
  return "with status $status" . (defined $signal && $signal ne '' ? " (SIG$signal)" : '');
}
sub check_stop { conclude(undef, 'before') if $stop ne '' }

# Waits for the process PID to end, doing WHILE meanwhile; undef when a stop came first, unless
# it is the program's end that is awaited (STOPS passes them on).
sub await {
  my ($pid, $while, $through_stops) = @_;
  while (1) {
    heed();
    my $status = ended_status($pid);
    return $status if defined $status;
    return undef if $stop ne '' && !$through_stops;
    $while->() if $while;
    select(undef, undef, undef, 0.1);
  }
}

# --- How the program ended. It writes its end file whole or not at all: once its end is
# decided, "stop INT" or "stop TERM" (it took that stop) or "own" (it ends on its own, and a
# stop after that stops nothing); once it ends, that followed by how ("stopped" after its last
# word, "at-once" when a second stop or a shutdown past its grace ended it at once, "ended"
# without a last word) and the status it ends with ("stop INT stopped 130", "own ended 2").
# Its cause ("own", "stop INT", "stop TERM") and how, or () without a whole file.
sub program_end {
  open(my $in, '<:raw', $endfile) or return ();
  defined sysread($in, my $text, 64) or return ();
  return $text =~ /^(own|stop (?:INT|TERM))(?: (stopped|at-once|ended) [0-9]{1,3})?\n?\z/ ? ($1, $2) : ();
}
sub program_end_status {
  open(my $in, '<:raw', $endfile) or return undef;
  defined sysread($in, my $text, 64) or return undef;
  return $text =~ / ([0-9]{1,3})\n?\z/ ? $1 : undef;
}
# The program's own status once it has ended: under xvfb-run what the shell between them kept;
# undef when it is not known (or the launcher is the program, whose status the wait gives).
sub kept_status {
  return undef unless $wrapped;
  open(my $in, '<', $statusfile) or return undef;
  my $own = <$in> // '';
  return $own =~ /^([0-9]+)$/ ? $1 : undef;
}
# The program's pid once it can take a stop (its pid file says so), or undef.
sub program_pid {
  open(my $in, '<', $pidfile) or return undef;
  my $pid = <$in> // '';
  return $pid =~ /^([0-9]+)\n?$/ ? $1 : undef;
}
# The stop the run passes on: the program takes INT and TERM; a hang-up or Ctrl-\ ends it as a
# SIGTERM does.
sub passed_signal { return $stop eq 'INT' ? 'INT' : 'TERM' }
my ($passed, $told_starting, $stopped_at, $passed_at, $ending_at) = (0, 0, undef, undef, undef);

# --- The run's bounds. On the program's end: the program's grace for a stop, 15 s, and as much
# again for its last line and the display server's end; VELMORA_TEST_STOP_GRACE_SECONDS, which
# gives a test build's program a longer grace (a loaded machine's tests), lengthens it as much.
# On a start that a stop waits for: 60 s. VELMORA_TEST_RUN_BOUND_SECONDS replaces both for tests
# of the run with stand-in programs (the program's own grace is never shorter than a second, so
# they would wait 16 s).
my $grace = ($ENV{VELMORA_TEST_STOP_GRACE_SECONDS} // '') =~ /^([1-9][0-9]{0,3})$/ && $1 <= 3600 ? $1 : 15;
my $test_bound = ($ENV{VELMORA_TEST_RUN_BOUND_SECONDS} // '') =~ /^([1-9][0-9]{0,3})$/ ? $1 : undef;
my $bound = $test_bound // $grace + 15;
my $start_bound = $test_bound // 60;

# --- The run's last line and status: the row of the run's words (scripts/run/Words.pm) for the
# end "cause how stop status".

# The last lines of a program that failed: the player's own reason first (the log's tail may
# be all shutdown lines), the log's last lines without it, and what xvfb-run said when the
# program did not run or end under it.
sub failure_report {
  my $text = '';
  if (open(my $in, '<:raw', $log)) { local $/; $text = <$in> // '' }
  my @lines = split /\n/, $text;
  my ($reason) = grep { $lines[$_] !~ /^scenario line [0-9]+: still waiting for / && $lines[$_] =~ /^(scenario line [0-9]+: |velmora_dalvo_inhouse: )/ }
                 0 .. $#lines;
  my @tail = grep { !defined $reason || $_ != $reason } ($#lines >= 20 ? $#lines - 19 : 0) .. $#lines;
  my @display;
  if ($wrapped && !defined kept_status() && open(my $in, '<', $displaylog)) {
    @display = map { chomp; $_ } <$in>;
    @display = ("run.sh: what xvfb-run said:", @display[($#display >= 20 ? $#display - 19 : 0) .. $#display]) if @display;
  }
  return ((defined $reason ? $lines[$reason] : ()), 'run.sh: the last lines of ' . shown($log) . ':', @lines[@tail], @display);
}
# The last COUNT lines of the log FILE.
sub last_lines {
  my ($file, $count) = @_;
  open(my $in, '<', $file) or return ();
  my @lines = <$in>;
  chomp @lines;
  return @lines[($#lines >= $count ? $#lines - $count + 1 : 0) .. $#lines];
}

# Ends the run with its words for the program's STATUS (undef when it did not run); HOW, when
# the run decided how it ended (see Words.pm); the values its line names beyond the run's own
# (a hash); TOLD, the run's own lines before its last one.
sub conclude {
  my ($status, $how, $values, @told) = @_;
  my ($cause, $said) = program_end();
  my $took = defined $cause && $cause =~ /^stop (\S+)/ ? $1 : '';
  $cause = !defined $cause ? 'none' : $cause eq 'own' ? 'own' : 'stop';
  # A program the run's bound ended after its end file said how it ended is told by that.
  $how = $said if defined $how && $how eq 'bound' && defined $said;
  $how //= $said // ($cause eq 'none' ? 'none' : 'cut');
  my $asked = $stop eq '' ? 'none' : !$passed ? 'unpassed' : $passed == 1 ? 'passed' : 'twice';
  my $class = !defined $status ? 'other' : $passed && $status == 128 + number_of(passed_signal()) ? 'clean' : $status == 0 ? 'zero' : 'other';
  my (undef, $result, $line, $extras) = words_for("$cause $how $asked $class");
  my %value = (SIG => $stop, PASSED => passed_signal(), TOOK => $took, STATUS => $status // '', HOW => ended_how($status // 0),
               WAITED => $start_bound, LOG => shown($log), LOGGED => -s $log ? ' (its log is ' . shown($log) . ')' : '',
               BUILDLOG => shown($buildlog), SERVERSLOG => shown('build/release/servers.log'), WHY => '', %{$values // {}});
  $line =~ s/\{([A-Z]+)\}/$value{$1}/g;
  my @before;
  push @before, last_lines($buildlog, 30) if $extras =~ /\bbuild\b/;
  push @before, last_lines('build/release/servers.log', 20) if $extras =~ /\bservers\b/;
  push @before, failure_report() if $extras =~ /\btail\b/;
  push @before, "run.sh: SIG$stop came as the program ended on its own" if $extras =~ /\bcame\b/ && $stop ne '';
  push @before, "run.sh: SIG$stop came and was not passed to the program" if $extras =~ /\bunpassed\b/;
  finish($result eq 'stop' ? 128 + number_of($stop) : $result eq 'own' ? $status : $result, @before, @told, $line);
}

sweep_left_homes($homes);
check_stop();

# --- The runs' lock, with what the run does, its home and its supervisor.
Lock::take(path => $runlock, home => $home, check => \&check_stop, pause => \&pause, say => \&say_line,
           fail => sub { finish(1, "run.sh: $_[0]") });
sub doing { Lock::doing($_[0], defined $started ? "home $home\nsupervisor $identity\n" : '') }
doing('building in build/release');
check_stop();

# --- The build, when a source changed since the last good one (a scenario, a feed or a test is
# no source of the program), or when the build folder was made for another checkout (a copied
# or moved one: the program there is that one's, and CMake refuses its cache; the build starts
# it afresh, see build-options.sh).
my $newer = start({ 0 => '</dev/null', 1 => ">$home/newer", 2 => '>/dev/null' }, 'find', @sources, '(', '-path', 'app/scenarios', '-o',
                  '-name', 'tests', ')', '-prune', '-o', '-newer', $stamp, '-print', '-quit');
defined await($newer) or conclude(undef, 'before');
sub made_elsewhere {
  open(my $in, '<', 'build/release/CMakeCache.txt') or return 0;
  my ($made) = map { /^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$/ ? $1 : () } <$in>;
  my @there = defined $made ? stat($made) : ();
  my @checkout = stat('.');
  return !(@there && @checkout && $there[0] == $checkout[0] && $there[1] == $checkout[1]);
}
if (!(-f $stamp && -x $program && -x $servers && -z "$home/newer") || made_elsewhere()) {
  say_line 'installing what is missing and building the optimised program (details in ' . shown($buildlog) . ')';
  # Files changed during the build count for the next run.
  for my $file ($buildlog, "$stamp.new") { open(my $out, '>', $file) or finish(1, "run.sh: cannot write $file: $!"); close $out }
  pipe(my $reader, my $writer) or finish(1, "run.sh: cannot start the build: $!");
  my $build = start({ 0 => '</dev/null', 1 => $writer, 2 => '&1' }, 'bash', '-c',
    'bash scripts/install-deps.sh &&
     source scripts/build-options.sh && release_options build/release &&
     cmake -S . -B build/release "${options[@]}" &&
     cmake --build build/release -j"$(nproc)" --target velmora_dalvo_inhouse velmora_local_servers');
  close $writer;
  # Ninja's "[done/total]" lines become one line on standard error, rewritten in place; the
  # output goes to the build's log. Step 0 is the check of the source folders, before any work.
  open(my $buildout, '>>', $buildlog) or finish(1, "run.sh: cannot write $buildlog: $!");
  $buildout->autoflush(1);
  my ($pending, $open) = ('', 1);
  my $show = sub {
    while ($open) {
      my $bits = '';
      vec($bits, fileno($reader), 1) = 1;
      last unless select($bits, undef, undef, 0) > 0;
      my $read = sysread($reader, my $chunk, 65536);
      if (!$read) { $open = 0; last }
      print $buildout $chunk;
      $pending .= $chunk;
      while ($pending =~ s/^([^\n]*)\n//) {
        if ($1 =~ /^\[([1-9][0-9]*)\/([0-9]+)\]/) { print STDERR "\r  build step $1 of $2 "; $progress_open = 1 }
      }
    }
  };
  my $status = await($build, $show);
  if (!defined $status) {
    end_run();
    $show->();
    end_progress();
    unlink "$stamp.new";
    conclude(undef, 'before');
  }
  $show->();
  end_progress();
  if ($status != 0 || !-x $program) {
    unlink "$stamp.new";
    conclude(undef, 'unbuilt');
  }
  rename("$stamp.new", $stamp);
}
doing('running the program of build/release (its log is build/release/run.log)');
check_stop();

# --- The program: the demo on the real engine (under xvfb-run when no display is open), or a
# scenario against the local servers, which write a bundle whose settings name them, with the
# CA that signs their certificates (TLS verification stays on), then say "ready".
my @run;
if ($scenario ne '') {
  make_path("$home/bundle", "$home/app");
  my $serving = start({ 0 => '</dev/null', 1 => ">$home/servers.out", 2 => '>build/release/servers.log' },
                      $servers, '--bundle', 'build/release/app/Resources', '--out', "$home/bundle");
  my $ready = sub { open(my $in, '<', "$home/servers.out") or return 0; return scalar grep { $_ eq "ready\n" } <$in> };
  until ($ready->()) {
    check_stop();
    reap();
    last if defined ended_status($serving);
    select(undef, undef, undef, 0.1);
  }
  conclude(undef, 'unserved') if !$ready->();
  @run = ('env', "VELMORA_HOME=$home/app", "VELMORA_BUNDLE=$home/bundle", "VELMORA_CA_BUNDLE=$home/bundle/local-ca.pem",
          $program, '--scenario', $scenario);
} else {
  @run = ('env', "VELMORA_HOME=$home/app", 'NO_AT_BRIDGE=1', $program, '--engine', 'real', '--demo', '--exit-after', $seconds);
}
push @run, '--pid-file', $pidfile, '--end-file', $endfile;
# Under xvfb-run, the shell between them keeps the program's own status and gives the log the
# program's standard error alone: what xvfb-run says goes to a file of its own.
if ($wrapped) {
  @run = ('xvfb-run', '-a', '-s', '-screen 0 1280x1024x24', 'sh', '-c',
          'log=$1 kept=$2; shift 2; "$@" 2>>"$log"; status=$?; echo "$status" >"$kept"; exit "$status"',
          'sh', $log, $statusfile, @run);
}
check_stop();
# Emptied here, before the notices below are read from it: what a run before wrote is not this
# one's.
{ open(my $empty, '>', $log) or finish(1, "run.sh: cannot write $log: $!") }
my $launcher = start({ 2 => $wrapped ? ">$displaylog" : ">$log" }, @run);

# --- While the program runs.

# The player's notices of what it still waits for, and the engine's refusal of a page's
# certificate (the page then stays blank), shown as the log has them.
my ($logged, $partial) = (0, '');
sub notices {
  open(my $in, '<:raw', $log) or return;
  seek($in, $logged, 0);
  local $/;
  my $more = <$in> // '';
  $logged += length $more;
  $partial .= $more;
  while ($partial =~ s/^([^\n]*)\n//) {
    my $line = $1;
    say_line $line if $line =~ /^scenario line [0-9]+: still waiting for |^\[[A-Z]\] webkitgtk: the certificate of .+ is refused: /;
  }
}

# A program that has not ended within the bound of its end (of the stop passed to it, or of
# what its end file first said) is ended at once; one that has ended meanwhile is told as it
# ended (its status comes with the launcher's, or the shell's, next look), unless its status
# does not come within 10 s more.
my $gone_at;
sub bound_its_end {
  $ending_at //= time() if () = program_end();
  my ($since) = sort { $a <=> $b } grep { defined } ($passed_at, $ending_at);
  return unless defined $since && time() - $since > $bound;
  my $own = kept_status();
  conclude($own) if defined $own;
  if (defined $gone_at) {
    return if time() - $gone_at <= 10;
    end_program_at_once();
    conclude(program_end_status() // 1, 'lost');
  }
  if (!end_program_at_once(program_pid())) { $gone_at = time(); return }
  conclude(128 + 9, 'bound', undef, "run.sh: the program had not ended $bound s after "
           . (defined $passed_at && $passed_at == $since ? 'it was passed SIG' . passed_signal() : 'it said it ends')
           . '; the run ended it, and what it started, at once (SIGKILL)');
}

# A stop goes to the program once it can take one. One that comes once the program has ended,
# its display server still going, stops nothing of it: the run ends the rest and tells the
# program's own end. Before the program can take it, the run waits; a further stop, or the
# run's bound on a start, ends it at once, as a second Ctrl-C ends a running program at once:
# the program first, then its display server and the rest.
sub pass_stops {
  return if $passed >= $stops;
  my $own = kept_status();
  conclude($own) if defined $own;
  my $pid = program_pid();
  if (defined $pid && grep { $_ == $pid } processes_of($home)) {
    while ($passed < $stops) { kill(passed_signal(), $pid); $passed++ }
    $passed_at //= time();
    return;
  }
  # It has run (its pid or its end is written): it has ended, or ends, its status to come.
  return if $passed || defined $pid || (() = program_end());
  $stopped_at //= time();
  say_line "run.sh: SIG$stop came while the program starts; it stops as soon as it can" if !$told_starting++;
  if ($stops > 1) { end_program_at_once(); conclude(128 + number_of($stop), 'second') }
  if (time() - $stopped_at > $start_bound) { end_program_at_once(); conclude(128 + number_of($stop), 'late') }
}

my $status = await($launcher, sub { notices(); bound_its_end(); pass_stops() }, 1);
notices();
if (defined(my $why = never_ran($launcher))) { conclude(undef, 'unstarted', { WHY => $why }) }
conclude(kept_status() // $status);
