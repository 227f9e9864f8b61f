# The processes of a run: which are the run's, how they start, how they are reaped, ended and
# waited for, and what a killed run left. Its rule:
#
# - Everything the run starts is started in a session of its own, so that the terminal's keys
#   and hang-up reach the supervisor alone, with TMPDIR pointing into the run's home and
#   VELMORA_RUN_HOME naming the home (its real path) in the environment. Until it is in that
#   session, a child has the stops blocked and then drops them: a key typed as it starts is the
#   run's stop, never the child's end. A child that never ran its command says why, and is said
#   so, never taken for the command's status.
# - A process of the run is one that has the run's user for all its user ids (one that runs as
#   another user, set-uid ones too, never is) and either is in a session whose leader this run
#   started and has not yet reaped (a reaped leader's number may be anyone's again, a child the
#   run starts next too: what was kept of the reaped one is forgotten then) or carries the
#   home's VELMORA_RUN_HOME (a process that makes a session of its own keeps it).
# - Ending them is ending all of them and waiting until none is left (SIGKILL after 20 s, or at
#   once when a stop comes meanwhile; it gives up 10 s after that, saying what is left). Ending
#   the program at once ends it first, all of the run held meanwhile, so that nothing of it
#   starts the program anew; a program found ended by then is not ended, and what was held is
#   let go.
# - A home whose supervisor is gone is a killed run's: what still runs of it is ended and waited
#   for before it is removed, and the run says so in one line. A supervisor is named by its
#   number and the time it started (a number alone may be anyone's again). A run.pid that is no
#   small file of the user's holding a number leaves its home alone: nothing that could hold the
#   run up is read.
#
# Only modules of perl-base. The supervisor gives it, by setup(), how to say a line, how many
# stops came, whether a stop should end what it does, how to wait a moment, how to fail, and
# the lock every process of the run holds.
package Processes;
use strict;
use warnings;
use POSIX qw(:sys_wait_h :signal_h setsid _exit);
use Fcntl qw(:mode O_RDONLY O_NOFOLLOW O_NONBLOCK F_SETFD);
use Exporter 'import';
our @EXPORT = qw(state_of runs_as_us reap status_of ended_status start never_ran processes_of carries end_all end_run
                 end_program_at_once remove_folder supervisor_of supervisor_lives sweep_home sweep_left_homes);

my %hook;
my ($home, $uid) = ('', $<);
my %session;     # the sessions this run started, by their leader's pid
my %ended;       # the wait status of each process this run started, once it has ended (until
                 # a child it starts next draws the number)
my %launched;    # the read end of the pipe that says why a child never ran, by its pid
sub setup { %hook = @_; $home = $hook{home} }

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

sub reap {
  while ((my $pid = waitpid(-1, WNOHANG)) > 0) { $ended{$pid} = $? }
}
# The shell's way: the exit status, or 128 + the signal that ended it.
sub status_of { my ($w) = @_; return WIFSIGNALED($w) ? 128 + WTERMSIG($w) : WEXITSTATUS($w) }
# The status of the child PID once it has ended and been reaped; undef before.
sub ended_status { my ($pid) = @_; return exists $ended{$pid} ? status_of($ended{$pid}) : undef }

# Starts a command in a session of its own; IO maps 0, 1, 2 to a file (">name", "<name"), a
# handle, or "&1" (standard output), or leaves them as they are.
# The stops are blocked from before the fork until the child has left the terminal's session:
# a key typed meanwhile reaches the child too, and would end it there, its status then taken
# for the command's. The child drops what came (a signal set to be ignored is discarded) and
# takes a shell's dispositions (a stop ignored when the run started stays ignored) before it
# unblocks them. A child that cannot run its command writes why to a pipe that closes as the
# command runs (never_ran reads it).
sub start {
  my ($io, @command) = @_;
  my $kept_ignored = $hook{kept_ignored};
  my $stopping = POSIX::SigSet->new(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP);
  my $before = POSIX::SigSet->new();
  sigprocmask(SIG_BLOCK, $stopping, $before) // $hook{fail}->("cannot start $command[0]: $!");
  # Perl marks a pipe's ends close-on-exec.
  my ($told, $tell);
  if (!pipe($told, $tell)) { my $why = "$!"; sigprocmask(SIG_SETMASK, $before); $hook{fail}->("cannot start $command[0]: $why") }
  my $pid = fork();
  if (!defined $pid) { my $why = "$!"; sigprocmask(SIG_SETMASK, $before); $hook{fail}->("cannot start $command[0]: $why") }
  if ($pid == 0) {
    close $told;
    setsid();
    $SIG{$_} = 'IGNORE' for qw(INT TERM HUP QUIT TSTP);
    $SIG{$_} = $kept_ignored->{$_} ? 'IGNORE' : 'DEFAULT' for qw(INT TERM HUP QUIT TSTP PIPE __DIE__);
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
    my $lock = $hook{lock}->();
    fcntl($lock, F_SETFD, 0) if $lock;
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

# The processes, other than this one, of the run whose home is OF (see the rule; the sessions
# count for this run's own home alone); an ended one waiting to be reaped is none.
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
  my $stops_before = $hook{stops}->();
  my ($kill_at, $give_up) = (time() + 20, undef);
  while (my @left = $processes->()) {
    my $stopped = $hook{stops}->() != $stops_before;
    return @left if $leave && $stopped;
    my @new = grep { !$sent{$_}++ } @left;
    if (@new) { kill 'TERM', @new; kill 'CONT', @new }
    $kill_at = 0 if $stopped;
    if (time() >= $kill_at) {
      kill 'KILL', @left;
      $give_up //= time() + 10;
      return @left if time() > $give_up;
    }
    $hook{pause}->();
  }
  return ();
}
sub end_run { return end_all(sub { processes_of($home) }) }

# Ends the program (the process PROGRAM, and what carries the VELMORA_HOME the run gives it
# alone) at once (SIGKILL), before anything else of the run: it then writes nothing more, to its
# log or the terminal, and never finds its display server gone under it. Every process of the
# run is held first (SIGSTOP) until none is left running, so that nothing of it can start the
# program meanwhile. The rest is left held: the run's end sends it SIGTERM, then SIGCONT, so
# that a launcher held before it could start the program ends without starting it. With
# PROGRAM named, a program found ended by then (it ended as the run came to end it) is not the
# run's to end: the run's processes are let go (continued, the shell that keeps the program's
# status among them, whoever held it), and it returns 0; else 1.
sub end_program_at_once {
  my ($program) = @_;
  my %held;
  for (1 .. 50) {
    my @running = grep { my ($state) = state_of($_); defined $state && $state !~ /^[tT]$/ } processes_of($home);
    last unless @running;
    kill 'STOP', grep { !$held{$_}++ } @running;
    select(undef, undef, undef, 0.01);
  }
  my @run = processes_of($home);
  if (defined $program && !grep { $_ == $program } @run) {
    kill 'CONT', @run;
    return 0;
  }
  kill 'KILL', grep { carries($_, "VELMORA_HOME=$home/app") } @run;
  return 1;
}

# Removes FOLDER and all it holds, a folder made read-only in it too, and LAST (run.pid) last:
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

# The supervisor a home's run.pid names, as [its number (0 for none that can be a process's),
# the time it started when named], or undef when it is no small file of the user's holding
# one (it is not read then). A home that names no supervisor yet is being made; another user's
# is not this run's to judge.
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
# Whether the supervisor PID (that started at AT, when it is known) still runs: a process of
# another user's with the number is not this user's supervisor (root may signal it, all the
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
    $hook{say}->("run.sh: a killed run left its home $folder: $ended, but cannot remove the home ($why[0]); remove it yourself");
  } else {
    $hook{say}->("run.sh: a killed run left its home $folder: $ended" . (!$remove ? '' : @named ? ' and removed the home' : '; removed the home'));
  }
  return 1;
}

# The homes in HOMES (the folder of the homes) whose supervisor is gone: each is swept.
sub sweep_left_homes {
  my ($homes) = @_;
  opendir(my $dir, $homes) or return;
  for my $name (grep { /^velmora-run\.[A-Za-z0-9_]+$/ } readdir $dir) {
    return if $hook{stopping}->();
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

1;
