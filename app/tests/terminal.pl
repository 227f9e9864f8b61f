#!/usr/bin/perl
# A terminal for a test: runs COMMAND as the leader of a session whose controlling terminal is
# a pseudo-terminal (its standard input; its output goes where the test sends it), as a shell
# at a terminal runs a command, and does to it what the test writes, one word a line, to the
# file CONTROL (a fifo): "ctrl-c" types Ctrl-C, "ctrl-c-twice" types it twice 50 ms apart,
# "ctrl-c-as-it-writes" types it, then once more as soon as the command writes to the terminal
# (below), "ctrl-backslash" and "ctrl-z" type those keys, "term" sends SIGTERM to the command
# alone, "kill" SIGKILL, "hangup" closes the terminal and then hangs the command up once more, as
# the end of a shell that ran it in the foreground does. Reads CONTROL until the test closes it,
# the command's end notwithstanding (a word for an ended command is dropped), and then writes
# the command's status to STATUS (the shell's way: 128 + the signal that ended it).
# With TERMINAL_SHOWS set in the environment, the command's standard error is the terminal too,
# and what the terminal shows goes to this one's standard error (without carriage returns, nor
# the echo of the keys typed).
# A Ctrl-C has the terminal throw away what it was given and has not yet passed on to its reader
# (unless NOFLSH is set): what still waits for room in the reader's buffer. For the second Ctrl-C
# of "ctrl-c-as-it-writes", that buffer is full (of filler lines the terminal writes to itself
# and never shows), so that what the command writes waits there; the command is held (SIGSTOP)
# as soon as it has written, the Ctrl-C typed, and all the terminal kept is shown, up to the
# Ctrl-C's echo, before the command goes on.
# Usage: terminal.pl CONTROL STATUS COMMAND...
# Only perl-base: the pseudo-terminal is opened through /dev/ptmx with Linux's generic ioctl
# numbers (those of x86, Arm and RISC-V).
use strict;
use warnings;
use POSIX qw(:sys_wait_h setsid _exit);
use Fcntl qw(O_RDWR O_WRONLY O_NOCTTY O_NONBLOCK);

my ($control, $statusfile, @command) = @ARGV;
die "usage: terminal.pl CONTROL STATUS COMMAND...\n" unless @command;
use constant { TIOCGPTN => 0x80045430, TIOCSPTLCK => 0x40045431, FIONREAD => 0x541B };
my $shows = exists $ENV{TERMINAL_SHOWS};

sysopen(my $master, '/dev/ptmx', O_RDWR | O_NOCTTY) or die "terminal.pl: /dev/ptmx: $!\n";
ioctl($master, TIOCSPTLCK, my $unlock = pack('i', 0)) or die "terminal.pl: cannot unlock the terminal: $!\n";
my $number = pack('I', 0);
ioctl($master, TIOCGPTN, $number) or die "terminal.pl: no terminal number: $!\n";
my $slave = '/dev/pts/' . unpack('I', $number);

my $pid = fork() // die "terminal.pl: fork: $!\n";
if ($pid == 0) {
  close $master;
  setsid();
  # As a shell at a terminal starts it, whatever this test was started with (a background job
  # of a script has SIGINT ignored).
  $SIG{$_} = 'DEFAULT' for qw(INT QUIT TERM HUP PIPE);
  # The first terminal a session leader opens becomes its controlling terminal.
  open(STDIN, '+<', $slave) or _exit(126);
  if ($shows) { open(STDERR, '>&', \*STDIN) or _exit(126) }
  delete $ENV{TERMINAL_SHOWS};
  { no warnings 'exec'; exec { $command[0] } @command }
  _exit(127);
}

open(my $words, '<', $control) or die "terminal.pl: $control: $!\n";
my ($status, $open) = (undef, 1);
STDERR->autoflush(1);
my $filler = "terminal.pl: filler";
# While the terminal holds filler lines, what is read is shown a whole line at a time (those
# lines left out); what was read of the line not yet ended.
my ($filled, $line) = (0, '');
# Shows what the terminal gives its reader (read, and written on when asked); returns what was
# read.
sub show {
  my $read = sysread($master, my $shown, 4096);
  $open = 0 unless $read;
  (my $kept = $read ? $shown : '') =~ s/\r//g;
  return $kept unless $shows;
  $line .= $kept;
  while ($line =~ s/^([^\n]*\n)//) {
    my $text = $1;
    print STDERR $text =~ s/\^[C\\Z]//gr unless $text =~ /^\Q$filler\E-*\n\z/;
  }
  if (!$filled || !$open) {
    print STDERR $line =~ s/\^[C\\Z]//gr;
    $line = '';
  }
  return $kept;
}
# Shows what the terminal gives its reader until the echo of a Ctrl-C has come (10 s at most).
sub show_until_echo {
  my $seen = '';
  for (1 .. 1000) {
    my $bits = '';
    vec($bits, fileno($master), 1) = 1;
    $seen .= show() if $open && select(my $ready = $bits, undef, undef, 0.01) > 0;
    return if $seen =~ /\^C/ || !$open;
  }
}
sub unread { my $count = pack('i', 0); return ioctl($master, FIONREAD, $count) ? unpack('i', $count) : -1 }
sub reaped {
  return 0 unless waitpid($pid, WNOHANG) == $pid;
  $status = WIFSIGNALED($?) ? 128 + WTERMSIG($?) : WEXITSTATUS($?);
  return 1;
}
# The second Ctrl-C of "ctrl-c-as-it-writes". The command is held while the reader's buffer
# (4095 bytes) is filled but for one byte: the first byte the command writes then shows that it
# has written, and the rest waits.
sub ctrl_c_as_it_writes {
  show_until_echo();
  kill 'STOP', $pid;
  $filled = 1;
  sysopen(my $itself, $slave, O_WRONLY | O_NOCTTY | O_NONBLOCK) or die "terminal.pl: $slave: $!\n";
  # Each line comes to the reader with a carriage return before its line feed.
  my $left = 4094 - unread();
  my $line_bytes = length($filler) + 2;
  for (my $pad = 0; $left > 0; $left -= $line_bytes + $pad) {
    # The last line takes what is left.
    $pad = $left - $line_bytes if $left <= $line_bytes + 60;
    syswrite($itself, $filler . ('-' x $pad) . "\n") or die "terminal.pl: cannot fill the terminal: $!\n";
  }
  close $itself;
  for (1 .. 1000) { last if unread() == 4094; select(undef, undef, undef, 0.01) }
  kill 'CONT', $pid;
  for (1 .. 100000) {
    last if unread() > 4094 || reaped();
    select(undef, undef, undef, 0.001);
  }
  my $held = !defined $status && kill 'STOP', $pid;
  syswrite($master, "\003");
  show_until_echo();
  $filled = 0;
  kill 'CONT', $pid if $held;
}
while (!defined $status || $words || ($shows && $open)) {
  my $bits = '';
  vec($bits, fileno($words), 1) = 1 if $words;
  vec($bits, fileno($master), 1) = 1 if $open;
  if (select(my $ready = $bits, undef, undef, 0.1) > 0) {
    # What the command writes to the terminal (the echo of a Ctrl-C) is read, and dropped unless
    # it is shown.
    show() if $open && vec($ready, fileno($master), 1);
    if ($words && vec($ready, fileno($words), 1)) {
      my $word = <$words>;
      if (!defined $word) { close $words; undef $words; next }
      chomp $word;
      if (defined $status) { }
      elsif ($word eq 'ctrl-c') { syswrite($master, "\003") }
      elsif ($word eq 'ctrl-c-twice') { syswrite($master, "\003"); select(undef, undef, undef, 0.05); syswrite($master, "\003") }
      elsif ($word eq 'ctrl-c-as-it-writes') { syswrite($master, "\003"); ctrl_c_as_it_writes() }
      elsif ($word eq 'ctrl-backslash') { syswrite($master, "\034") }
      elsif ($word eq 'ctrl-z') { syswrite($master, "\032") }
      elsif ($word eq 'term') { kill 'TERM', $pid }
      elsif ($word eq 'kill') { kill 'KILL', $pid }
      # The shell's hang-up comes once the shell has taken the kernel's: a moment later, not
      # merged with it into one pending signal.
      elsif ($word eq 'hangup') { close $master; $open = 0; select(undef, undef, undef, 0.2); kill 'HUP', $pid }
      else { warn "terminal.pl: unknown word $word\n" }
    }
  }
  next if defined $status;
  my $ended = waitpid($pid, WNOHANG);
  $status = WIFSIGNALED($?) ? 128 + WTERMSIG($?) : WEXITSTATUS($?) if $ended == $pid;
}
open(my $out, '>', "$statusfile.new") or die;
print $out "$status\n";
close $out;
rename("$statusfile.new", $statusfile);
