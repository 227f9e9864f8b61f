#!/usr/bin/perl
# A terminal for a test: runs COMMAND as the leader of a session whose controlling terminal is
# a pseudo-terminal (its standard input; its output goes where the test sends it), as a shell
# at a terminal runs a command, and does to it what the test writes, one word a line, to the
# file CONTROL (a fifo): "ctrl-c" types Ctrl-C, "ctrl-c-twice" types it twice 50 ms apart,
# "ctrl-backslash" and "ctrl-z" type those keys, "term" sends SIGTERM to the command alone,
# "kill" SIGKILL, "hangup" closes the terminal and then hangs the command up once more, as the
# end of a shell that ran it in the foreground does. Reads CONTROL until the test closes it,
# the command's end notwithstanding (a word for an ended command is dropped), and then writes
# the command's status to STATUS (the shell's way: 128 + the signal that ended it).
# Usage: terminal.pl CONTROL STATUS COMMAND...
# Only perl-base: the pseudo-terminal is opened through /dev/ptmx with Linux's generic ioctl
# numbers (those of x86, Arm and RISC-V).
use strict;
use warnings;
use POSIX qw(:sys_wait_h setsid _exit);
use Fcntl qw(O_RDWR O_NOCTTY);

my ($control, $statusfile, @command) = @ARGV;
die "usage: terminal.pl CONTROL STATUS COMMAND...\n" unless @command;
use constant { TIOCGPTN => 0x80045430, TIOCSPTLCK => 0x40045431 };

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
  { no warnings 'exec'; exec { $command[0] } @command }
  _exit(127);
}

open(my $words, '<', $control) or die "terminal.pl: $control: $!\n";
my ($status, $open) = (undef, 1);
while (!defined $status || $words) {
  my $bits = '';
  vec($bits, fileno($words), 1) = 1 if $words;
  vec($bits, fileno($master), 1) = 1 if $open;
  if (select(my $ready = $bits, undef, undef, 0.1) > 0) {
    # What the command writes to the terminal (the echo of a Ctrl-C) is read and dropped.
    if ($open && vec($ready, fileno($master), 1)) { sysread($master, my $drop, 4096) or $open = 0 }
    if ($words && vec($ready, fileno($words), 1)) {
      my $word = <$words>;
      if (!defined $word) { close $words; undef $words; next }
      chomp $word;
      if (defined $status) { }
      elsif ($word eq 'ctrl-c') { syswrite($master, "\003") }
      elsif ($word eq 'ctrl-c-twice') { syswrite($master, "\003"); select(undef, undef, undef, 0.05); syswrite($master, "\003") }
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
