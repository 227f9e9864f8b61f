#!/usr/bin/perl
# The run command's supervisor (scripts/run.sh says what a run does, and starts this). Its rule:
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
# - Everything the run starts (the build, the local servers, the program under xvfb-run with its
#   display server and its engine's processes) is started in a session of its own, so that the
#   terminal's keys and hang-up reach this process alone, with TMPDIR pointing into the run's
#   home and VELMORA_RUN_HOME naming the home (its real path) in the environment. Until it is
#   in that session, a child has the stops blocked and then drops them: a key typed as it
#   starts is the run's stop, never the child's end. A child that never ran its command says
#   why, and is said so, never taken for the command's status.
# - A process of the run is one that has the run's user for all its user ids (one that runs as
#   another user, set-uid ones too, never is) and either is in a session whose leader this run
#   started and has not yet reaped (a reaped leader's number may be anyone's again, a child the
#   run starts next too: what was kept of the reaped one is forgotten then) or carries the
#   home's VELMORA_RUN_HOME (a process that makes a session of its own keeps it). The run
#   ends by ending all of them and waiting until none is left (SIGKILL after 20 s, or at once
#   when a stop comes meanwhile; it gives up 10 s after that, saying what is left), then
#   removes its home. Every wait of the run looks at the stops at least every 0.1 s.
# - A stop before the program runs ends all of it at once. Once the program runs, a stop is
#   passed on to it (SIGTERM for a hang-up or SIGQUIT) once it can take one (its pid file says
#   so; one that does not come within 60 s of the stop, or a second stop meanwhile, ends the
#   run at once), and the run waits for its shutdown step. Where the run ends the program at
#   once, it ends the program first (SIGKILL, with all of the run held meanwhile, so that
#   nothing of it starts the program anew), then its display server and the rest: the program
#   writes nothing more, and never finds its display gone under it.
# - A program that has not ended a bound after the stop was passed to it, or after its end file
#   said that it ends (the program's grace for a stop, 15 s, and 15 s more), is ended at once
#   with what it started (SIGKILL), and the run says so in one line.
# - Every process of a run holds the runs' lock of the checkout (a file only its owner may
#   open, opened without following a link and written through the handle that holds it), so a
#   run never builds or runs beside another one of the same checkout. A supervisor is named by
#   its number and the time it started (a number alone may be anyone's again): in its home
#   (run.pid) and, with the home, in the lock. A home whose supervisor is gone is a killed
#   run's: what still runs of it (by its VELMORA_RUN_HOME, however its TMPDIR was spelt) is
#   ended and waited for before it is removed, and the run says so in one line. So is one the
#   lock names when what holds the lock is a killed run's, whatever TMPDIR that run had. A
#   run.pid that is no small file of the user's holding a number leaves its home alone: the
#   run reads nothing that could hold it up.
# - The last line says what happened, and the status agrees: 128 + the signal when a stop
#   stopped the run (the program ended with the status of the signal it was passed once it had
#   said its last word, or a second stop ended it at once), how the program then ended and
#   its status when it did otherwise (a crash in its shutdown step), the program's status when
#   it ended on its own (its own, not xvfb-run's, which may fail to clean up after it). How
#   the program ended is read from its end file (it writes it, whole or not at all, in the
#   run's home) and its status alone, never from its log, which holds whatever the application
#   printed; no stop that comes once the last line is chosen changes the status.
# - The log is the program's standard error alone; what xvfb-run says goes to a file of the
#   run's home, shown when the program did not run or end under it.
# - Every line the run writes to the terminal, a log's line it copies too, has its control
#   bytes and the bytes that are no UTF-8 written as \xNN.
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

use POSIX qw(:sys_wait_h :signal_h setsid _exit);
use Fcntl qw(:flock :mode O_RDONLY O_RDWR O_WRONLY O_CREAT O_EXCL O_NOFOLLOW O_NONBLOCK F_SETFD);
use File::Path qw(make_path);
use File::Temp qw(tempdir);
use Cwd qw(getcwd realpath);
use Config;

my $caller = getcwd() // $ENV{PWD} // '.';

my $log = 'build/release/run.log';
my $buildlog = 'build/release-build.log';
my $program = 'build/release/app/velmora_dalvo_inhouse';
my $servers = 'build/release/app/velmora_local_servers';
my $stamp = 'build/release/.run-stamp';
my $runlock = 'build/release/.run-lock';
my @sources = qw(CMakeLists.txt cmake scripts/install-deps.sh scripts/build-options.sh scripts/run.sh scripts/run.pl
                 platform positioning wayfinding-framework fido-authenticator fido-client auth-service-client app);

# Every line the run writes to the terminal, its own and those it copies from a log, passes
# here: a control byte (C0, DEL, C1) or a byte that is no part of UTF-8 is written as \xNN, so
# that no log line can act on the terminal or look like a line of its own; other text, Korean
# too, is kept as it is.
sub escaped {
  my ($text) = @_;
  utf8::encode($text) if utf8::is_utf8($text);
  $text =~ s{\G(?:([\x20-\x7e]+|(?!\xc2[\x80-\x9f])[\xc2-\xdf][\x80-\xbf]|\xe0[\xa0-\xbf][\x80-\xbf]|[\xe1-\xec\xee\xef][\x80-\xbf]{2}
               |\xed[\x80-\x9f][\x80-\xbf]|\xf0[\x90-\xbf][\x80-\xbf]{2}|[\xf1-\xf3][\x80-\xbf]{3}|\xf4[\x80-\x8f][\x80-\xbf]{2})|(.))}
            {defined $2 ? sprintf('\\x%02x', ord $2) : $1}gsex;
  return $text;
}
sub say_line { print STDERR map { escaped($_) . "\n" } @_ }

sub usage {
  return "usage: bash scripts/run.sh [SCENARIO-FILE | -]\n"
    . "  without an argument: the demo portal on the real web engine\n"
    . "  SCENARIO-FILE: plays that scenario (app/scenarios/*.txt) headless; -: standard input\n"
    . "  your own portal: VELMORA_BUNDLE=FOLDER, a copy of the bundle whose settings.json names it\n"
    . "    in portalHost, shown for VELMORA_DEMO_SECONDS seconds (60); VELMORA_CA_BUNDLE=CA.pem\n"
    . "    trusts your own CA too (\"Try your own portal\" in README.md)\n";
}
sub refuse { say_line @_; print STDERR usage() if $_[1]; exit 2 }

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
{
  my $where = getcwd() // $checkout;
  eval { make_path('build/release') };
  my @unwritable = grep { -e $_ && !-w $_ } ('build/release', $buildlog, $log, 'build/release/servers.log', $stamp);
  if (!-d 'build/release' || @unwritable) {
    say_line "run.sh: you may not write the checkout's build folder (" . ($unwritable[0] // 'build/release')
      . " in $where), where the run builds the program and keeps its logs; run it in a clone of your own";
    exit 1;
  }
}

# --- The run's home and its processes. The folder of the homes by its real path: a killed
# run's home is found by it whatever TMPDIR spelt it (a trailing slash, a link).
my $given = defined $ENV{TMPDIR} && $ENV{TMPDIR} ne '' ? $ENV{TMPDIR} : '/tmp';
my $homes = realpath($given);
my $home = defined $homes ? eval { tempdir('velmora-run.XXXXXX', DIR => $homes) } : undef;
if (!defined $home) { say_line "run.sh: cannot make the run's home folder in $given"; exit 1 }
# A process's state and the time it started (in clock ticks after boot), from /proc/PID/stat:
# the number and that time name one process, where a number alone may be anyone's again.
sub state_of {
  my ($pid) = @_;
  open(my $stat, '<', "/proc/$pid/stat") or return ();
  my $line = <$stat> // return ();
  # After the command's name, which may hold anything: the state is the first field, the start
  # time the twentieth.
  my ($after) = $line =~ /.*\)\s+(.*)/s or return ();
  my @fields = split ' ', $after;
  return @fields >= 20 ? ($fields[0], $fields[19]) : ();
}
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
my $uid = $<;
my %session;     # the sessions this run started, by their leader's pid
my %ended;       # the status of each process this run started, once it has ended (until
                 # a child it starts next draws the number)
my $lockfh;
my $finishing = 0;
# Whatever fails unforeseen still ends what the run started and removes its home.
$SIG{__DIE__} = sub {
  return if $^S || !defined $^S || $finishing;
  my ($why) = @_;
  chomp $why;
  finish(1, "run.sh: $why");
};

sub reap {
  while ((my $pid = waitpid(-1, WNOHANG)) > 0) { $ended{$pid} = $? }
}
# The shell's way: the exit status, or 128 + the signal that ended it.
sub status_of { my ($w) = @_; return WIFSIGNALED($w) ? 128 + WTERMSIG($w) : WEXITSTATUS($w) }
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

# Starts a command in a session of its own; IO maps 0, 1, 2 to a file (">name", "<name"), a
# handle, or "&1" (standard output), or leaves them as they are.
# The stops are blocked from before the fork until the child has left the terminal's session:
# a key typed meanwhile reaches the child too, and would end it there, its status then taken
# for the command's. The child drops what came (a signal set to be ignored is discarded) and
# takes a shell's dispositions before it unblocks them. A child that cannot run its command
# writes why to a pipe that closes as the command runs (never_ran reads it).
my %launched;    # the read end of that pipe, by the child's pid
sub start {
  my ($io, @command) = @_;
  my $stopping = POSIX::SigSet->new(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP);
  my $before = POSIX::SigSet->new();
  sigprocmask(SIG_BLOCK, $stopping, $before) // finish(1, "run.sh: cannot start $command[0]: $!");
  # Perl marks a pipe's ends close-on-exec.
  my ($told, $tell);
  if (!pipe($told, $tell)) { my $why = "$!"; sigprocmask(SIG_SETMASK, $before); finish(1, "run.sh: cannot start $command[0]: $why") }
  my $pid = fork();
  if (!defined $pid) { my $why = "$!"; sigprocmask(SIG_SETMASK, $before); finish(1, "run.sh: cannot start $command[0]: $why") }
  if ($pid == 0) {
    close $told;
    setsid();
    $SIG{$_} = 'IGNORE' for qw(INT TERM HUP QUIT TSTP);
    $SIG{$_} = $kept_ignored{$_} ? 'IGNORE' : 'DEFAULT' for qw(INT TERM HUP QUIT TSTP PIPE __DIE__);
    sigprocmask(SIG_SETMASK, $before);
    for my $fd (sort keys %$io) {
      my $spec = $io->{$fd};
      my $handle = $fd == 0 ? \*STDIN : $fd == 1 ? \*STDOUT : \*STDERR;
      my $opened = ref $spec ? open($handle, '>&', $spec)
                 : $spec eq '&1' ? open($handle, '>&', \*STDOUT)
                 : open($handle, substr($spec, 0, 1), substr($spec, 1));
      if (!$opened) { syswrite($tell, "cannot open " . (ref $spec ? "its output" : substr($spec, 1)) . ": $!"); _exit(127) }
    }
    # Every process of the run holds the lock (perl marks its files close-on-exec).
    fcntl($lockfh, F_SETFD, 0) if $lockfh;
    { no warnings 'exec'; exec { $command[0] } @command }
    my $why = "cannot run $command[0]: $!";
    print STDERR "run.sh: $why\n";
    syswrite($tell, $why);
    _exit(127);
  }
  close $tell;
  sigprocmask(SIG_SETMASK, $before);
  # The number may be one a child this run reaped had: what was kept of that one is not this one's.
  delete $ended{$pid};
  $session{$pid} = 1;
  $launched{$pid} = $told;
  return $pid;
}
# Why the child PID, ended, never ran its command; undef when it ran it.
sub never_ran {
  my ($pid) = @_;
  my $told = delete $launched{$pid} or return undef;
  my $why = '';
  1 while sysread($told, $why, 4096, length $why);
  close $told;
  return $why eq '' ? undef : $why;
}

# Whether every user id of the process PID (real, effective, saved, file system) is the run's.
sub runs_as_us {
  my ($pid) = @_;
  open(my $status, '<', "/proc/$pid/status") or return 0;
  while (my $line = <$status>) {
    next unless $line =~ /^Uid:\s+([0-9]+)\s+([0-9]+)\s+([0-9]+)\s+([0-9]+)\s*$/;
    return !grep { $_ != $uid } ($1, $2, $3, $4);
  }
  return 0;
}

# The processes, other than this one, of the run whose home is HOME (see the header; the
# sessions count for this run's own home alone); an ended one waiting to be reaped is none.
sub processes_of {
  my ($of) = @_;
  my $own = $of eq $home;
  my @found;
  opendir(my $proc, '/proc') or return ();
  for my $pid (grep { /^[0-9]+$/ && $_ != $$ } readdir $proc) {
    open(my $stat, '<', "/proc/$pid/stat") or next;
    my $line = <$stat> // next;
    # After the command's name, which may hold anything: the state, parent, group, session.
    my ($state, $sid) = $line =~ /.*\)\s+(\S)\s+\d+\s+\d+\s+(\d+)/s or next;
    next if $state eq 'Z' || $state eq 'X';
    next unless runs_as_us($pid);
    # One of them not yet in its session is its own leader already.
    if ($own && grep { exists $session{$_} && !exists $ended{$_} } ($sid, $pid)) { push @found, $pid; next }
    push @found, $pid if carries($pid, "VELMORA_RUN_HOME=$of");
  }
  return @found;
}
# Whether the environment of the process PID holds ENTRY (NAME=VALUE) whole.
sub carries {
  my ($pid, $entry) = @_;
  open(my $env, '<:raw', "/proc/$pid/environ") or return 0;
  local $/;
  my $environment = <$env> // '';
  return "\0$environment" =~ /\0\Q$entry\E\0/;
}

# Ends every process PROCESSES finds (SIGTERM, a stopped one continued so that it can end;
# SIGKILL to what is left after 20 s, or at once when a stop comes meanwhile) and waits until
# none is left, 10 s at most after the SIGKILL (one stuck in the kernel ends when it can).
# With LEAVE, a stop that comes meanwhile ends the wait instead. Returns what is left.
sub end_all {
  my ($processes, $leave) = @_;
  my %sent;
  my ($stops_before, $kill_at, $give_up) = ($stops, time() + 20, undef);
  while (my @left = $processes->()) {
    return @left if $leave && $stops != $stops_before;
    my @new = grep { !$sent{$_}++ } @left;
    if (@new) { kill 'TERM', @new; kill 'CONT', @new }
    $kill_at = 0 if $stops != $stops_before;
    if (time() >= $kill_at) {
      kill 'KILL', @left;
      $give_up //= time() + 10;
      return @left if time() > $give_up;
    }
    pause();
  }
  return ();
}
sub end_run { return end_all(sub { processes_of($home) }) }

# Ends the program and what it started at once (SIGKILL), before anything else of the run: it
# then writes nothing more, to its log or the terminal, and never finds its display server gone
# under it. Every process of the run is held first (SIGSTOP) until none is left running, so that
# nothing of it can start the program meanwhile; the program's are those that carry the
# VELMORA_HOME the run gives it alone. The rest is left held: the run's end sends it SIGTERM, then
# SIGCONT, so that a launcher held before it could start the program ends without starting it.
sub end_program_at_once {
  my %held;
  for (1 .. 50) {
    my @running = grep { my ($state) = state_of($_); defined $state && $state !~ /^[tT]$/ } processes_of($home);
    last unless @running;
    kill 'STOP', grep { !$held{$_}++ } @running;
    select(undef, undef, undef, 0.01);
  }
  kill 'KILL', grep { carries($_, "VELMORA_HOME=$home/app") } processes_of($home);
}

# Removes FOLDER and all it holds, a folder made read-only in it too, and NAME (run.pid) last:
# a home cut short while it goes still names its supervisor. Says why it could not.
sub remove_folder {
  my ($folder, $last) = @_;
  my @why;
  my $remove;
  $remove = sub {
    my ($path) = @_;
    my @st = lstat($path) or return;
    if (S_ISDIR($st[2])) {
      chmod(0700, $path) if $st[4] == $>;
      if (opendir(my $dir, $path)) {
        my @entries = grep { $_ ne '.' && $_ ne '..' && !($path eq $folder && defined $last && $_ eq $last) } readdir $dir;
        closedir $dir;
        $remove->("$path/$_") for @entries;
      }
      if ($path ne $folder) { rmdir($path) or push @why, "$path: $!" }
    } else {
      unlink($path) or push @why, "$path: $!";
    }
  };
  $remove->($folder);
  if (defined $last && -e "$folder/$last") { unlink("$folder/$last") or push @why, "$folder/$last: $!" }
  rmdir($folder) or push @why, "$folder: $!" unless @why;
  return @why;
}

# A home whose supervisor is gone is a killed run's (a run removes its own as it ends): what
# still runs of it is ended, and the home removed. A home that names no supervisor yet is being
# made; another user's is not this run's to judge.
# The supervisor a home's run.pid names, as [its number (0 for none that can be a process's),
# the time it started when named], or undef when it is no small file of the user's holding
# one (it is not read then).
my $pid_max = do { my $in; open($in, "<", "/proc/sys/kernel/pid_max") && (<$in> // "") =~ /^([0-9]+)/ ? $1 : 0 } || 4194304;
sub supervisor_of {
  my ($folder) = @_;
  my @st = lstat("$folder/run.pid") or return undef;
  return undef unless S_ISREG($st[2]) && $st[4] == $> && $st[7] <= 64;
  sysopen(my $in, "$folder/run.pid", O_RDONLY | O_NOFOLLOW | O_NONBLOCK) or return undef;
  my @opened = stat $in;
  return undef unless @opened && S_ISREG($opened[2]) && $opened[0] == $st[0] && $opened[1] == $st[1];
  defined sysread($in, my $text, 65) or return undef;
  return undef unless $text =~ /^([0-9]{1,20})(?: ([0-9]{1,20}))?\n?$/;
  return [$1 >= 1 && $1 <= $pid_max ? $1 + 0 : 0, $2];
}
# Whether the supervisor PID (that started at STARTED, when it is known) still runs: a process
# of another user's with the number is not this user's supervisor (root may signal it, all the
# same), nor is one of ours that started at another time, nor one that has ended.
sub supervisor_lives {
  my ($pid, $at) = @_;
  return 0 unless $pid;
  my ($state, $since) = state_of($pid);
  return 0 if !defined $state || $state eq 'Z' || $state eq 'X';
  return 0 if defined $at && $since ne $at;
  return runs_as_us($pid);
}
sub name_of {
  my ($pid) = @_;
  open(my $in, '<', "/proc/$pid/comm") or return $pid;
  my $name = <$in> // '';
  chomp $name;
  return "$name $pid";
}

# Ends what still runs of the killed run whose home is FOLDER and removes the home (when
# REMOVE says it may), then says so in one line; a stop meanwhile leaves the rest to the next
# run. Returns whether it ended all of it.
sub sweep_home {
  my ($folder, $remove) = @_;
  my (%seen, @named);
  my @left = end_all(sub {
    my @found = processes_of($folder);
    push @named, name_of($_) for grep { !$seen{$_}++ } @found;
    return @found;
  }, 1);
  return 0 if @left;
  my @why = $remove ? remove_folder($folder, 'run.pid') : ();
  my $ended = @named ? 'ended what still ran of it (' . join(', ', @named) . ')' : 'nothing of it still ran';
  if (@why) {
    say_line "run.sh: a killed run left its home $folder: $ended, but cannot remove the home ($why[0]); remove it yourself";
  } else {
    say_line "run.sh: a killed run left its home $folder: $ended" . (!$remove ? '' : @named ? ' and removed the home' : '; removed the home');
  }
  return 1;
}

sub sweep_left_homes {
  opendir(my $dir, $homes) or return;
  for my $name (grep { /^velmora-run\.[A-Za-z0-9_]+$/ } readdir $dir) {
    return if $stop ne '' && !$finishing;
    my $folder = "$homes/$name";
    next if $folder eq $home;
    my @st = lstat($folder) or next;
    next unless S_ISDIR($st[2]) && $st[4] == $>;
    # A live supervisor's, or one that cannot be told.
    my $supervisor = supervisor_of($folder);
    next if !defined $supervisor || supervisor_lives(@$supervisor);
    return unless sweep_home($folder, 1);
  }
}

# The end of a run: nothing of it left, then its line, and its status.
sub finish {
  my ($status, @lines) = @_;
  $finishing = 1;
  my @left = end_run();
  my @why = remove_folder($home, 'run.pid');
  sweep_left_homes();
  say_line "run.sh: processes of the run did not end, even by SIGKILL: @left" if @left;
  say_line "run.sh: cannot remove the run's home $home ($why[0])" if @why;
  # Its status is the one its last line names: a stop that comes once the line is chosen is
  # held off until the end (perl, ending, gives each signal its default action back, and the
  # stop would end the run with another status).
  sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP));
  say_line @lines;
  exit $status;
}
sub number_of { my ($name) = @_; return { INT => 2, TERM => 15, HUP => 1, QUIT => 3 }->{$name} }
# A status in words: the shell's 128 + N is named by the signal N.
sub ended_how {
  my ($status) = @_;
  my @names = split ' ', $Config::Config{sig_name} // '';
  my $signal = $status > 128 ? $names[$status - 128] : undef;
  return "with status $status" . (defined $signal && $signal ne '' ? " (SIG$signal)" : '');
}
sub stopped_before { finish(128 + number_of($stop), "run.sh: stopped by SIG$stop before the program ran") }

# Waits for the process PID to end, doing WHILE meanwhile; undef when a stop came first, unless
# it is the program's end that is awaited (STOPS passes them on).
sub await {
  my ($pid, $while, $through_stops) = @_;
  while (1) {
    heed();
    return status_of($ended{$pid}) if exists $ended{$pid};
    return undef if $stop ne '' && !$through_stops;
    $while->() if $while;
    select(undef, undef, undef, 0.1);
  }
}

sweep_left_homes();
stopped_before() if $stop ne '';

# --- The runs' lock. Only its owner may open it (a read-only open would do to hold it): one
# another user could open, or anything but a file (a link is not followed), is replaced, and a
# lock taken on a file since replaced is taken again. What the run does is read and written
# through the handle, never by the name, which anyone who may write the folder can change.
sub open_lock {
  for (1 .. 20) {
    if (sysopen(my $fh, $runlock, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600)) {
      my @st = stat $fh;
      return $fh if S_ISREG($st[2]) && !($st[2] & 077) && $st[4] == $>;
    }
    my $fresh = "$runlock.$$";
    unlink $fresh;
    if (sysopen(my $new, $fresh, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600)) { close $new; rename($fresh, $runlock) }
    stopped_before() if $stop ne '';
  }
  finish(1, "run.sh: cannot open the runs' lock $runlock: $!");
}
sub same_file { my @a = stat $_[0]; my @b = lstat $_[1]; return @a && @b && $a[0] == $b[0] && $a[1] == $b[1] }
my $told_wait = 0;
my %swept_holder;
my $swept_at = 0;
while (1) {
  $lockfh = open_lock();
  if (flock($lockfh, LOCK_EX | LOCK_NB)) {
    last if same_file($lockfh, $runlock);
    close $lockfh;
    stopped_before() if $stop ne '';
    pause();
    next;
  }
  my $held = '';
  $held = '' unless sysseek($lockfh, 0, 0) && defined sysread($lockfh, $held, 8192);
  close $lockfh;
  undef $lockfh;
  # What holds it may be what a killed run left, whatever TMPDIR that run had: its processes
  # hold the lock until they are ended. Once for each holder: one that would not end is waited
  # for as any other.
  my ($folder, $pid, $at) = $held =~ /^home (\/[^\n]+)\nsupervisor ([0-9]{1,20}) ([0-9]{1,20})$/m;
  if (defined $folder && $folder ne $home && !$swept_holder{"$pid $at"} && !supervisor_lives($pid, $at)) {
    $swept_holder{"$pid $at"} = 1;
    # Its home is removed only when it still names that supervisor.
    my @st = lstat($folder);
    my $named = $folder =~ m{/velmora-run\.[A-Za-z0-9_]+$} && @st && S_ISDIR($st[2]) && $st[4] == $> && supervisor_of($folder);
    sweep_home($folder, $named && $named->[0] == $pid);
    stopped_before() if $stop ne '';
    # A process that has just ended may hold it a moment more (its environment is gone before
    # its files are closed).
    $swept_at = time();
    next;
  }
  if (!$told_wait && time() - $swept_at > 5) {
    $told_wait = 1;
    my ($doing) = split /\n/, $held;
    say_line "run.sh: another run is " . ($doing || 'building in build/release') . "; this one waits until it has ended";
  }
  stopped_before() if $stop ne '';
  pause();
}
# What the run does, written through the handle that holds the lock, with its home and its
# supervisor (number and start time): a run that finds the lock held by a run whose supervisor
# is gone ends what still runs of that run and removes its home, wherever it is.
sub doing {
  my ($what) = @_;
  truncate($lockfh, 0) && sysseek($lockfh, 0, 0)
    && syswrite($lockfh, "$what\n" . (defined $started ? "home $home\nsupervisor $identity\n" : ''));
}
doing('building in build/release');
stopped_before() if $stop ne '';

# --- The build, when a source changed since the last good one (a scenario, a feed or a test is
# no source of the program).
my $newer = start({ 0 => '</dev/null', 1 => ">$home/newer", 2 => '>/dev/null' }, 'find', @sources, '(', '-path', 'app/scenarios', '-o',
                  '-name', 'tests', ')', '-prune', '-o', '-newer', $stamp, '-print', '-quit');
defined await($newer) or stopped_before();
if (!(-f $stamp && -x $program && -x $servers && -z "$home/newer")) {
  say_line "installing what is missing and building the optimised program (details in $buildlog)";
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
  my ($pending, $shown, $open) = ('', 0, 1);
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
        if ($1 =~ /^\[([1-9][0-9]*)\/([0-9]+)\]/) { print STDERR "\r  build step $1 of $2 "; $shown = 1 }
      }
    }
  };
  my $status = await($build, $show);
  if (!defined $status) {
    end_run();
    $show->();
    print STDERR "\n" if $shown;
    unlink "$stamp.new";
    stopped_before();
  }
  $show->();
  print STDERR "\n" if $shown;
  if ($status != 0 || !-x $program) {
    unlink "$stamp.new";
    open(my $in, '<', $buildlog);
    my @lines = $in ? <$in> : ();
    chomp @lines;
    say_line @lines[($#lines >= 30 ? $#lines - 29 : 0) .. $#lines];
    finish(1, "run.sh: the build failed; its whole output is in $buildlog");
  }
  rename("$stamp.new", $stamp);
}
doing('running the program of build/release (its log is build/release/run.log)');
stopped_before() if $stop ne '';

# --- The program: the demo on the real engine (under xvfb-run when no display is open), or a
# scenario against the local servers, which write a bundle whose settings name them, with the
# CA that signs their certificates (TLS verification stays on), then say "ready".
my @run;
my $pidfile = "$home/program.pid";
if ($scenario ne '') {
  make_path("$home/bundle", "$home/app");
  my $serving = start({ 0 => '</dev/null', 1 => ">$home/servers.out", 2 => '>build/release/servers.log' },
                      $servers, '--bundle', 'build/release/app/Resources', '--out', "$home/bundle");
  my $ready = sub { open(my $in, '<', "$home/servers.out") or return 0; return scalar grep { $_ eq "ready\n" } <$in> };
  until ($ready->()) {
    stopped_before() if $stop ne '';
    reap();
    last if exists $ended{$serving};
    select(undef, undef, undef, 0.1);
  }
  if (!$ready->()) {
    open(my $in, '<', 'build/release/servers.log');
    my @lines = $in ? <$in> : ();
    finish(1, 'the local servers did not start:', map { chomp; $_ } @lines[($#lines >= 20 ? $#lines - 19 : 0) .. $#lines]);
  }
  @run = ('env', "VELMORA_HOME=$home/app", "VELMORA_BUNDLE=$home/bundle", "VELMORA_CA_BUNDLE=$home/bundle/local-ca.pem",
          $program, '--scenario', $scenario);
} else {
  @run = ('env', "VELMORA_HOME=$home/app", 'NO_AT_BRIDGE=1', $program, '--engine', 'real', '--demo', '--exit-after', $seconds);
}
# The program says how it ends in a file of its own (see "How the run ends" below).
my $endfile = "$home/program.end";
push @run, '--pid-file', $pidfile, '--end-file', $endfile;
# The program's own status, kept by a shell between it and xvfb-run: xvfb-run may fail as it
# cleans up after the program (its display server's end can cut the removal of its folder short).
# That shell gives the log the program's standard error alone: what xvfb-run says goes to a file
# of its own, shown only when the program did not run or end under it.
my $statusfile = "$home/program.status";
my $wrapped = $scenario eq '' && !$ENV{DISPLAY} && !$ENV{WAYLAND_DISPLAY};
my $displaylog = "$home/xvfb-run.log";
if ($wrapped) {
  @run = ('xvfb-run', '-a', '-s', '-screen 0 1280x1024x24', 'sh', '-c',
          'log=$1 kept=$2; shift 2; "$@" 2>>"$log"; status=$?; echo "$status" >"$kept"; exit "$status"',
          'sh', $log, $statusfile, @run);
}
stopped_before() if $stop ne '';
# Emptied here, before the notices below are read from it: what a run before wrote is not this
# one's.
{ open(my $empty, '>', $log) or finish(1, "run.sh: cannot write $log: $!") }
my $launcher = start({ 2 => $wrapped ? ">$displaylog" : ">$log" }, @run);

# --- How the run ends. The program writes its end file whole or not at all: once its end is
# decided, "stop INT" or "stop TERM" (it took that stop) or "own" (it ends on its own, and a
# stop after that stops nothing); once it ends, that followed by how ("stopped" after its last
# word, "at-once" when a second stop or a shutdown past its grace ended it at once, "ended"
# without a last word) and the status it ends with ("stop INT stopped 130", "own ended 2").
# The run's last line and status come from that file and the program's status alone, never
# from the log's text, which holds whatever the application printed.
sub program_end {
  open(my $in, '<:raw', $endfile) or return ();
  defined sysread($in, my $text, 64) or return ();
  return $text =~ /^(own|stop (?:INT|TERM))(?: (stopped|at-once|ended) [0-9]{1,3})?\n?\z/ ? ($1, $2) : ();
}
# The stop the run passes on: the program takes INT and TERM; a hang-up or Ctrl-\ ends it as a
# SIGTERM does.
sub passed_signal { return $stop eq 'INT' ? 'INT' : 'TERM' }
my ($passed, $told, $stopped_at, $passed_at, $ending_at) = (0, 0, undef, undef, undef);
# The program's own status once it has ended: the launcher's, or under xvfb-run what the shell
# between them kept; undef when it is not known.
sub kept_status {
  return undef unless $wrapped;
  open(my $in, '<', $statusfile) or return undef;
  my $own = <$in> // '';
  return $own =~ /^([0-9]+)$/ ? $1 : undef;
}
# The run's last lines from the program's end and STATUS; TOLD, the run's own lines said
# before its last one (the end it forced).
sub conclude {
  my ($status, @told) = @_;
  my ($cause, $how) = program_end();
  # It took a stop and stopped as a stopped program does when it ended with the status of the
  # signal it was passed once it had said its last word (or a second stop ended it at once);
  # otherwise (a crash in its shutdown step, say) the last line says how it ended, and the
  # status is its own. A stop it did not take (it ended on its own first) stopped nothing.
  if ($stop ne '' && defined $cause && $cause =~ /^stop /) {
    my $said = defined $how && ($how eq 'stopped' || ($how eq 'at-once' && $passed > 1));
    finish(128 + number_of($stop), @told, "run.sh: stopped by SIG$stop; the whole log is in $log")
      if $said && $status == 128 + number_of(passed_signal());
    finish($status, @told, "run.sh: stopped by SIG$stop, but the program then ended " . ended_how($status)
           . ($said ? ' after' : ' without') . " its last word; the whole log is in $log");
  }
  if ($status != 0) {
    my $text = '';
    if (open(my $in, '<:raw', $log)) { local $/; $text = <$in> // '' }
    # The player's own reason comes first: the log's tail may be all shutdown lines.
    my @lines = split /\n/, $text;
    my ($reason) = grep { !/^scenario line [0-9]+: still waiting for / && /^(scenario line [0-9]+: |velmora_dalvo_inhouse: )/ } @lines;
    my @tail = @lines[($#lines >= 20 ? $#lines - 19 : 0) .. $#lines];
    # What xvfb-run said, when the program did not run or end under it.
    my @display;
    if ($wrapped && !defined kept_status() && open(my $in, '<', $displaylog)) {
      @display = map { chomp; $_ } <$in>;
      @display = ("run.sh: what xvfb-run said:", @display[($#display >= 20 ? $#display - 19 : 0) .. $#display]) if @display;
    }
    # The run's own line last, as on every other end.
    finish($status, ($reason // ()), "run.sh: the last lines of $log:", @tail, @display,
           ($stop ne '' ? "run.sh: SIG$stop came as the program ended on its own" : ()), @told,
           "run.sh: the program ended with status $status; its whole log is $log");
  }
  finish(0, @told, $stop ne '' ? "run.sh: SIG$stop came as the program ended on its own; it did not stop it (its log is $log)"
                               : "run.sh: the program ended on its own; its log is $log");
}

# While it runs: the player's notices of what it still waits for, and the engine's refusal of
# a page's certificate (the page then stays blank), shown as the log has them; a stop passed on
# as soon as the program can take it; and a program that has not ended within $bound seconds
# of its end (of the stop passed to it, or of what its end file first said) ended at once.
# The bound is the program's grace for a stop, 15 s, and as much again for its last line and the
# display server's end; VELMORA_TEST_STOP_GRACE_SECONDS, which gives a test build's program a
# longer grace (a loaded machine's tests), lengthens it as much.
my $grace = ($ENV{VELMORA_TEST_STOP_GRACE_SECONDS} // '') =~ /^([1-9][0-9]{0,3})$/ && $1 <= 3600 ? $1 : 15;
my $bound = $grace + 15;
my ($logged, $partial) = (0, '');
my $notices = sub {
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
};
my $pass = sub {
  $notices->();
  $ending_at = time() if !defined $ending_at && (() = program_end());
  my $since = (sort { $a <=> $b } grep { defined } ($passed_at, $ending_at))[0];
  if (defined $since && time() - $since > $bound) {
    # A program that has ended and a launcher that has not: the launcher's end is no concern of
    # the program's status.
    my $own = kept_status();
    conclude($own) if defined $own;
    end_program_at_once();
    conclude(128 + 9, "run.sh: the program had not ended $bound s after "
             . (defined $passed_at && $passed_at == $since ? 'it was passed SIG' . passed_signal() : 'it said it ends')
             . '; the run ended it, and what it started, at once (SIGKILL)');
  }
  return if $passed >= $stops;
  my $pid = '';
  if (open(my $in, '<', $pidfile)) { $pid = <$in> // ''; chomp $pid }
  if ($pid =~ /^[0-9]+$/ && grep { $_ == $pid } processes_of($home)) {
    while ($passed < $stops) { kill(passed_signal(), $pid); $passed++ }
    $passed_at //= time();
  } elsif (!$passed) {
    $stopped_at //= time();
    say_line "run.sh: SIG$stop came while the program starts; it stops as soon as it can" if !$told++;
    # A further stop ends it at once, as a second Ctrl-C ends a running program at once: the
    # program first, then its display server and the rest.
    if ($stops > 1) {
      end_program_at_once();
      finish(128 + number_of($stop), "run.sh: stopped by SIG$stop; a second stop came before the program could take the first, and it was ended at once (its log is $log)");
    }
    if (time() - $stopped_at > 60) {
      end_program_at_once();
      finish(128 + number_of($stop), "run.sh: stopped by SIG$stop; the program could not take it within 60 s and was ended (its log is $log)");
    }
  }
};
my $status = await($launcher, $pass, 1);
$notices->();
if (defined(my $why = never_ran($launcher))) {
  finish($stop ne '' ? 128 + number_of($stop) : 1, "run.sh: the program was not started ($why)" . ($stop ne '' ? "; SIG$stop came meanwhile" : ''));
}
conclude(kept_status() // $status);
