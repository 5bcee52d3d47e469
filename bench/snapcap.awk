# snapcap's job in awk, as a benchmark contender.
BEGIN { prefix = "C:/TARNVELD_STUDY/tmpDataFolder/tmp_ADS_B-" }

function snapshot(   f, i) {
	n = n % 10000 + 1
	f = sprintf("%s%08d.txt", prefix, n % 10000)
	printf "" > f
	for (i = 1; i <= count; i++)
		print rows[i] > f
	close(f)
	print f
	fflush()
	split("", rows)
	count = 0
}

substr($0, 1, 3) == "Hex" { collecting = 0; snapshot(); next }
substr($0, 1, 3) == "---" { collecting = 1; next }
collecting { rows[++count] = $0 }
END { if (count) snapshot() }
