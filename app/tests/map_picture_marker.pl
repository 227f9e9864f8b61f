#!/usr/bin/env perl
# Whether a map-screen picture shows the position marker: the marker's blue core, which
# nothing else on the plan has, covers at least MIN pixels (100 unless given). Reads the
# 8-bit, non-interlaced RGB or RGBA PNG that the map view writes; prints the count.
use strict;
use warnings;
use Compress::Zlib;

my ($file, $min) = @ARGV;
defined $file or die "usage: $0 PICTURE [MIN]\n";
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
  for (my $x = 0; $x < $width; ++$x) {
    my ($r, $g, $b) = @row[$x * $bpp .. $x * $bpp + 2];
    ++$marker if $b >= 200 && $r <= 80 && $g <= 150;
  }
}
print "$marker marker pixels\n";
exit($marker >= $min ? 0 : 1);
