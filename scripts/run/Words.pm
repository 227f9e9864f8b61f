# The run's words: the last line a run says and its status, one row for each way a run ends once
# it has begun (its arguments taken). Its rule:
#
# - An end is four words, "cause how stop status":
#     cause, what the program's end file says: own (it ended on its own), stop (it took a stop),
#       none (no whole end file, or no program);
#     how it ended: as its end file says, stopped (after its last word), at-once (a second stop
#       or its grace ended it at once) or ended (without a last word); cut (the file names only
#       the cause); none (no end file); or as the run decided: before (a stop came before the
#       program ran), unbuilt (the build failed), unserved (the local servers did not start),
#       unstarted (the launcher never ran the program), second (a second stop came before the
#       program could take the first), late (it could not take the stop within the run's
#       bound), lost (it ended, and its status never came), bound (it outlasted the run's bound
#       on its end, and the run ended it; told as its end file says when it says how);
#     stop, what was asked: none, unpassed (a stop came and was not passed on), passed (once),
#       twice (or more);
#     status: clean (128 + the signal passed, where one was), zero, other.
# - Each row is named by what it covers, in those four words: a value, values joined by "|" or
#   "*" for any, and ";" between the ends of one row that are not one product. The rows cover
#   each end the run can meet exactly once (check() says which do not), so no row depends on
#   another's place; every row has a row of the table of stops (app/tests/run_stops.sh) that
#   alone defends it.
# - A row says the run's status and its line. The status is 128 + the stop ("stop") when a stop
#   stopped the run (the program ended with the status of the signal it was passed once it had
#   said its last word, or a second stop ended it at once), the program's own ("own") when it
#   ended on its own or otherwise after a stop (a crash in its shutdown step), and never 0 when
#   its end was forced at once, by its own grace (1) or by the run's bound (the SIGKILL's 137),
#   whatever status its own end chose. The line's {NAME}s the run fills in: {SIG} the stop,
#   {PASSED} the signal passed on, {TOOK} the signal the end file names, {STATUS}, {HOW} (the
#   status in words), {WHY} (why the launcher never ran the program), {WAITED} (the run's bound
#   on a start), {LOG}, {LOGGED} (where the log is, when it holds anything), {BUILDLOG},
#   {SERVERSLOG}, each path as the user reaches it from the folder the run was started in.
#   Its extras are lines before the last:
#   "tail" the program's failure report, "build" and "servers" those logs' last lines, "came"
#   that a stop came as the program ended on its own, "unpassed" that it was not passed on.
#
# Only modules of perl-base.
package Words;
use strict;
use warnings;
use Exporter 'import';
our @EXPORT = qw(words_for);

my $stopped = 'run.sh: stopped by SIG{SIG}; the whole log is in {LOG}';
my $own_status = 'run.sh: the program ended with status {STATUS}; its whole log is {LOG}';
my $after_word = 'run.sh: stopped by SIG{SIG}, but the program then ended {HOW} after its last word; the whole log is in {LOG}';
my $own = 'run.sh: the program ended on its own; its log is {LOG}';
my @rows = (
  # The run's ends before the program runs.
  [before => 'none before * *', 'stop', 'run.sh: stopped by SIG{SIG} before the program ran'],
  [unbuilt => 'none unbuilt * *', 1, 'run.sh: the build failed; its whole output is in {BUILDLOG}', 'build'],
  [unserved => 'none unserved * *', 1, 'run.sh: the local servers did not start; their whole log is {SERVERSLOG}', 'servers'],
  [unstarted => 'none unstarted none *', 1, 'run.sh: the program was not started ({WHY})'],
  [unstarted_stopped => 'none unstarted unpassed *', 'stop', 'run.sh: the program was not started ({WHY}); SIG{SIG} came meanwhile'],
  # The run's ends of a program that could not take a stop, or whose status never came.
  [second => '* second * *', 'stop',
   'run.sh: stopped by SIG{SIG}; a second stop came before the program could take the first, and it was ended at once{LOGGED}'],
  [late => '* late * *', 'stop', 'run.sh: stopped by SIG{SIG}; the program could not take it within {WAITED} s and was ended{LOGGED}'],
  [lost => '* lost * *', 1,
   'run.sh: the program ended, but its status did not come within 10 s; the run ended what it started (the whole log is in {LOG})'],
  # It took a stop.
  [took_unpassed => 'stop stopped|at-once|ended|cut|bound none|unpassed *', 'own',
   'run.sh: the program took a SIG{TOOK} the run did not pass, and ended {HOW}; its whole log is {LOG}'],
  [stopped => 'stop stopped passed|twice clean; stop at-once twice clean', 'stop', $stopped],
  [stopped_otherwise => 'stop stopped passed|twice zero|other; stop at-once twice zero|other', 'own', $after_word],
  [stop_grace => 'stop at-once passed *', 1,
   'run.sh: stopped by SIG{SIG}, but the program did not stop within its grace and was ended at once, with status {STATUS}; the whole log is in {LOG}'],
  [stop_unsaid => 'stop ended|cut|bound passed|twice *', 'own',
   'run.sh: stopped by SIG{SIG}, but the program then ended {HOW} without its last word; the whole log is in {LOG}'],
  # It ended on its own.
  [own_grace => 'own at-once * *', 1,
   'run.sh: the program ended on its own, but did not end within its grace and was ended at once, with status {STATUS}; its whole log is {LOG}',
   'tail came'],
  [own => 'own stopped|ended none zero', 0, $own],
  [own_stop_came => 'own stopped|ended unpassed|passed|twice zero', 0,
   'run.sh: SIG{SIG} came as the program ended on its own; it did not stop it (its log is {LOG})'],
  [own_failed => 'own stopped|ended * clean|other; own cut|bound * *', 'own', $own_status, 'tail came'],
  # No end file says how it ended.
  [unfiled_stopped => 'none none|bound passed|twice *', 'own',
   'run.sh: stopped by SIG{SIG}; the program, passed SIG{PASSED}, then ended {HOW}, and no end file says how; the whole log is in {LOG}'],
  [unfiled_own => 'none none|bound none zero', 0, $own],
  [unfiled_unpassed => 'none none|bound unpassed zero', 0,
   'run.sh: SIG{SIG} came, and was not passed to the program, which ended with status 0 (its log is {LOG})'],
  [unfiled_unpassed_failed => 'none none|bound unpassed clean|other', 'own', $own_status, 'tail unpassed'],
  [unfiled_failed => 'none none|bound none clean|other', 'own', $own_status, 'tail'],
);

# Whether the row's COVERS holds the end KEY ("cause how stop status").
sub covers {
  my ($covers, $key) = @_;
  my @words = split ' ', $key;
  for my $end (split /\s*;\s*/, $covers) {
    my @wanted = split ' ', $end;
    return 1 unless grep { my $i = $_; $wanted[$i] ne '*' && !grep { $_ eq $words[$i] } split /\|/, $wanted[$i] } 0 .. 3;
  }
  return 0;
}

# The row of the end KEY: its name, status and line, and its extras ('' for none).
sub words_for {
  my ($key) = @_;
  my @found = grep { covers($_->[1], $key) } @rows;
  die "the run's words hold " . scalar(@found) . " rows for the end \"$key\"\n" unless @found == 1;
  my ($name, undef, $status, $line, $extras) = @{$found[0]};
  return ($name, $status, $line, $extras // '');
}

# Every end the run can meet: the program's ends need a program that ran, the run's before it
# none, and a clean status a signal passed on.
sub ends {
  my @ends;
  for my $cause (qw(own stop none)) {
    for my $how (qw(stopped at-once ended cut none bound second late lost before unbuilt unserved unstarted)) {
      my $before = $how =~ /^(before|unbuilt|unserved|unstarted)$/;
      next if $before && $cause ne 'none';
      next if $how eq 'none' && $cause ne 'none';
      next if $how =~ /^(stopped|at-once|ended|cut)$/ && $cause eq 'none';
      for my $stop (qw(none unpassed passed twice)) {
        next if $before && $stop !~ /^(none|unpassed)$/;
        for my $status (qw(clean zero other)) {
          next if $status eq 'clean' && $stop !~ /^(passed|twice)$/;
          push @ends, "$cause $how $stop $status";
        }
      }
    }
  }
  return @ends;
}

# The ends not covered by exactly one row, each with the rows that cover it.
sub check {
  my @faults;
  for my $key (ends()) {
    my @names = map { $_->[0] } grep { covers($_->[1], $key) } @rows;
    push @faults, "$key: " . (@names ? join(', ', @names) : 'no row') if @names != 1;
  }
  return @faults;
}

1;
