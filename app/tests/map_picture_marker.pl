#!/usr/bin/env perl
# Whether a map-screen picture shows the position marker: the marker's blue core, which
# nothing else on the plan has, covers at least MIN pixels (100 unless given). With --framed,
# also whether the picture is framed on what the map shows: nothing drawn touches an edge of
# the picture, and the empty ground (the top left corner's colour) left and right of the
# drawing, and above and below it, differ by less than a fifth of the picture's side. Reads the 8-bit, non-interlaced RGB or
# RGBA PNG that the map view writes; prints the count and the margins.
use strict;
use warnings;
use Compress::Zlib;

my $framed = @ARGV && $ARGV[0] eq '--framed' ? shift @ARGV : undef;
my ($file, $min) = @ARGV;
defined $file or die "usage: $0 [--framed] PICTURE [MIN]\n";
$min //= 100;
open(my $fh, '<:raw', $file) or die "cannot read $file\n";
my $data = do { local $/; <$fh> };
close $fh;
substr($data, 0, 8) eq "\x89PNG\r\n\x1a\n" or die "$file is not a PNG\n";
my ($pos, $width, $height, $depth, $type, $interlace, $idat) = (8, 0, 0, 0, 0, 0, '');
while ($pos + 12 <= length $data) {
  my ($length, $kind) = unpack('Na4', substr($data, $pos, 8));
  my $body = substr($data, $pos + 8, $length);
  ($width, $height, $depth, $type, undef, undef, $interlace) = unpack('NNCCCCC', $body) if $kind eq 'IHDR';
  $idat .= $body if $kind eq 'IDAT';
  $pos += 12 + $length;
}
($depth == 8 && ($type == 2 || $type == 6) && $interlace == 0) or die "$file: not an 8-bit RGB(A) PNG\n";
my $bpp = $type == 6 ? 4 : 3;
my $stride = $width * $bpp;
my $raw = uncompress($idat);
(defined $raw && length $raw == $height * ($stride + 1)) or die "$file: damaged image data\n";

my @previous = (0) x $stride;
my $marker = 0;
# The drawing's extent: where the colour differs from the top left corner's, which a framed
# picture leaves empty (the ground of the map).
my ($left, $right, $top, $bottom) = ($width, -1, $height, -1);
my @ground;
for my $y (0 .. $height - 1) {
  my $filter = ord substr($raw, $y * ($stride + 1), 1);
  my @row = unpack('C*', substr($raw, $y * ($stride + 1) + 1, $stride));
  for my $i (0 .. $stride - 1) {
    my $left = $i >= $bpp ? $row[$i - $bpp] : 0;
    my $up = $previous[$i];
    my $corner = $i >= $bpp ? $previous[$i - $bpp] : 0;
    my $predicted = 0;
    if ($filter == 1) { $predicted = $left }
    elsif ($filter == 2) { $predicted = $up }
    elsif ($filter == 3) { $predicted = int(($left + $up) / 2) }
    elsif ($filter == 4) {
      my $p = $left + $up - $corner;
      my ($pl, $pu, $pc) = (abs($p - $left), abs($p - $up), abs($p - $corner));
      $predicted = ($pl <= $pu && $pl <= $pc) ? $left : ($pu <= $pc ? $up : $corner);
    }
    $row[$i] = ($row[$i] + $predicted) & 255;
  }
  @previous = @row;
  @ground = @row[0 .. 2] if $y == 0;
  for (my $x = 0; $x < $width; ++$x) {
    my ($r, $g, $b) = @row[$x * $bpp .. $x * $bpp + 2];
    ++$marker if $b >= 200 && $r <= 80 && $g <= 150;
    if (abs($r - $ground[0]) > 6 || abs($g - $ground[1]) > 6 || abs($b - $ground[2]) > 6) {
      $left = $x if $x < $left;
      $right = $x if $x > $right;
      $top = $y if $y < $top;
      $bottom = $y if $y > $bottom;
    }
  }
}
print "$marker marker pixels\n";
my $ok = $marker >= $min;
if ($framed) {
  my @margins = ($left, $width - 1 - $right, $top, $height - 1 - $bottom);
  print "margins left $margins[0] right $margins[1] top $margins[2] bottom $margins[3]\n";
  $ok &&= $right >= 0 && !grep { $_ < 1 } @margins;
  $ok &&= abs($margins[0] - $margins[1]) < $width / 5 && abs($margins[2] - $margins[3]) < $height / 5;
}
exit($ok ? 0 : 1);
