# The perl row's work over the text on stdin: split, a hash of words,
# regular-expression rewrites and matches, joins; prints the words by
# count, a sum over the word pairs and a running sum.
my (%count, %pairs, $matches, $sum);
$sum = 0;
while (my $line = <STDIN>) {
    chomp $line;
    my @w = split / /, $line;
    $count{$_}++ for @w;
    $pairs{"$w[$_] $w[$_ + 1]"}++ for 0 .. $#w - 1;
    (my $t = $line) =~ s/([aeiou])([bcdfghjklmnpqrstwz])/$2$1/g;
    $matches += () = $t =~ /\b\w*[aeiou]{2}\w*\b/g;
    $t =~ tr/a-z/A-Z/ if $t =~ /^(?:\w+ ){3}(ka|lo)/;
    my $j = join ',', reverse map { ucfirst } @w;
    $sum = ($sum * 31 + length($j) + ord($t)) % 1000000007;
}
for my $k (sort { $count{$b} <=> $count{$a} || $a cmp $b } keys %count) {
    print "$k $count{$k}\n";
}
# A sum over the pairs that their order in the hash does not change.
my $psum = 0;
while (my ($k, $v) = each %pairs) { $psum = ($psum + $v * $v + length($k)) % 1000000007; }
print "pairs ", scalar(keys %pairs), " $psum matches $matches sum $sum\n";
