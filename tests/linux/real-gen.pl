# Writes the real-program benchmark's input to stdout, the same bytes on
# every machine (an LCG, no module):
#   perl real-gen.pl text LINES | bytes COUNT | nums COUNT | sql ROWS
my ($kind, $n) = @ARGV;
my $x = 12345;
sub next_rand { $x = ($x * 1103515245 + 12345) % 2147483648; return $x >> 8; }
my @syl = qw(ka lo mi ne su ta ri po de fa gu hi jo be zu wa
             an el in or ur st pr tr ch sh th qu ng ck ll ss);
# A pool of words of one to four syllables; the lines draw from it.
my @pool;
for (1 .. 4096) {
    my $w = '';
    $w .= $syl[next_rand() % @syl] for 0 .. next_rand() % 4;
    push @pool, $w;
}
sub word { return $pool[next_rand() % @pool]; }
sub line { return join(' ', map { $pool[next_rand() % 4096] } 0 .. 5 + next_rand() % 9) . "\n"; }
if ($kind eq 'text') {
    print line() for 1 .. $n;
} elsif ($kind eq 'bytes') {
    my $left = $n;
    while ($left > 0) {
        my $l = line();
        $l = substr($l, 0, $left) if length($l) > $left;
        print $l;
        $left -= length($l);
    }
} elsif ($kind eq 'nums') {
    print next_rand() % 1000000000, "\n" for 1 .. $n;
} elsif ($kind eq 'sql') {
    print "CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, name TEXT, grp INTEGER);\nBEGIN;\n";
    for my $i (1 .. $n) {
        printf "INSERT INTO t(k, name, grp) VALUES(%d, '%s', %d);\n", next_rand() % 1000000, word(), next_rand() % 97;
    }
    print "COMMIT;\nCREATE INDEX tk ON t(k);\nCREATE INDEX tn ON t(name, grp);\n";
    print "SELECT count(*), sum(k), min(k), max(k) FROM t;\n";
    print "SELECT name, count(*), sum(k) % 1000003 FROM t GROUP BY name ORDER BY 2 DESC, 1 LIMIT 10;\n";
    print "SELECT grp, count(*), avg(k) FROM t WHERE k BETWEEN 250000 AND 750000 GROUP BY grp ORDER BY grp;\n";
    printf "SELECT count(*) FROM t WHERE k BETWEEN %d AND %d;\n", $_ * 9973, $_ * 9973 + 5000 for 1 .. 100;
    print "SELECT a.grp, count(*) FROM t a JOIN t b ON a.k = b.k AND a.id < b.id GROUP BY a.grp ORDER BY 1 LIMIT 5;\n";
    print "SELECT name FROM t WHERE name LIKE 'ka%' ORDER BY k DESC LIMIT 3;\n";
} else {
    die "real-gen.pl: no kind $kind\n";
}
