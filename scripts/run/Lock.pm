# The runs' lock of a checkout. Its rule:
#
# - Every process of a run holds it (Processes::start passes it on), so a run never builds or
#   runs beside another one of the same checkout; the second says what the first does and
#   waits, a stop ending the wait at once.
# - Only its owner may open it (a read-only open would do to hold it): one another user could
#   open, or anything but a file (a link is not followed), is replaced, and a lock taken on a
#   file since replaced is taken again. What the run does is read and written through the
#   handle that holds it, never by the name, which anyone who may write the folder can change.
# - It names its run's home and supervisor (number and start time): a run that finds it held
#   by a run whose supervisor is gone ends what still runs of that run (its processes hold the
#   lock until they are ended), whatever TMPDIR that run had, and removes its home when the
#   home still names that supervisor. Once for each holder: one that would not end is waited
#   for as any other.
#
# Only modules of perl-base.
package Lock;
use strict;
use warnings;
use Fcntl qw(:flock :mode O_RDWR O_WRONLY O_CREAT O_EXCL O_NOFOLLOW O_NONBLOCK);
use Processes qw(supervisor_lives supervisor_of sweep_home);

my $handle;
# The handle that holds the lock, once it is held.
sub handle { return $handle }

sub same_file { my @a = stat $_[0]; my @b = lstat $_[1]; return @a && @b && $a[0] == $b[0] && $a[1] == $b[1] }

# Opens the lock file PATH as its rule says; CHECK is called between tries (a stop ends there).
sub open_lock {
  my ($path, $check, $fail) = @_;
  for (1 .. 20) {
    if (sysopen(my $fh, $path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600)) {
      my @st = stat $fh;
      return $fh if S_ISREG($st[2]) && !($st[2] & 077) && $st[4] == $>;
    }
    my $fresh = "$path.$$";
    unlink $fresh;
    if (sysopen(my $new, $fresh, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600)) { close $new; rename($fresh, $path) }
    $check->();
  }
  $fail->("cannot open the runs' lock $path: $!");
}

# Takes the lock PATH for the run whose home is HOME: waits while another run holds it (saying
# so once, with SAY), calling CHECK and PAUSE between its looks.
sub take {
  my (%with) = @_;
  my ($path, $home) = @with{qw(path home)};
  my ($told_wait, $swept_at, %swept_holder) = (0, 0);
  while (1) {
    $handle = open_lock($path, $with{check}, $with{fail});
    if (flock($handle, LOCK_EX | LOCK_NB)) {
      return if same_file($handle, $path);
      close $handle;
      $with{check}->();
      $with{pause}->();
      next;
    }
    my $held = '';
    $held = '' unless sysseek($handle, 0, 0) && defined sysread($handle, $held, 8192);
    close $handle;
    undef $handle;
    my ($folder, $pid, $at) = $held =~ /^home (\/[^\n]+)\nsupervisor ([0-9]{1,20}) ([0-9]{1,20})$/m;
    if (defined $folder && $folder ne $home && !$swept_holder{"$pid $at"} && !supervisor_lives($pid, $at)) {
      $swept_holder{"$pid $at"} = 1;
      my @st = lstat($folder);
      my $named = $folder =~ m{/velmora-run\.[A-Za-z0-9_]+$} && @st && S_ISDIR($st[2]) && $st[4] == $> && supervisor_of($folder);
      sweep_home($folder, $named && $named->[0] == $pid);
      $with{check}->();
      # A process that has just ended may hold it a moment more (its environment is gone before
      # its files are closed).
      $swept_at = time();
      next;
    }
    if (!$told_wait && time() - $swept_at > 5) {
      $told_wait = 1;
      my ($doing) = split /\n/, $held;
      $with{say}->("run.sh: another run is " . ($doing || 'building in build/release') . "; this one waits until it has ended");
    }
    $with{check}->();
    $with{pause}->();
  }
}

# Writes what the run does (WHAT) through the handle that holds the lock, then NAMES (its home
# and its supervisor) when given.
sub doing {
  my ($what, $names) = @_;
  truncate($handle, 0) && sysseek($handle, 0, 0) && syswrite($handle, "$what\n" . ($names // ''));
}

1;
