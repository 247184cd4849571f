// Quarter-turn kernels of CImageTransform, compiled once per instruction set (SSSE3, SSE4,
// AVX2, NEON, ...; see cmake/Dependencies.cmake) with Highway and chosen at run time.
//
//   TurnPixels    1 byte per pixel: 16 x 16 byte transposes, one per 16-byte block of a
//                 vector of up to 64 bytes; 3 bytes per pixel: 4 x 4 pixel transposes; both
//                 in tiles (notes 5, 7, 9, 10; short or narrow images notes 13-15); on AVX3_DL,
//                 3-byte images that stay in the caches by 16 x 16 pixel transposes of byte
//                 permutes (note 11), on AVX2 and AVX3 by 8 x 8 pixel transposes (16 rows at
//                 once on AVX3, note 12)
//   TurnBits      1 bit per pixel: bit swaps between row vectors, stored by planes, then byte
//                 transposes, in tiles of 512 x 512 pixels, or GFNI's bit-matrix transposes
//                 where the CPU has them (notes 6, 8)
//
// Notes
//  1. A quarter turn is a transpose followed by a mirror. Destination row i holds source
//     column ColumnOf(i) and destination column j holds source row RowOf(j); for Rotate90
//     those are (width-1-i, j), for Rotate270 (i, height-1-j). The kernels read the rows of a
//     block in the RowOf order and store the transposed rows at their destination row, so no
//     pixel is ever reversed inside a vector.
//  2. Only whole blocks go through the vector code; what does not fill a block is moved
//     pixel by pixel, and no load or store ever leaves the images (a 3-byte block loads 16
//     bytes for its 12, so such blocks stop 2 pixels before the end of a row).
//  3. Bit kernels compose whole destination bytes. The only byte that can hold padding is the
//     last of a row; it is merged into the destination, keeping its padding bits.
//  4. No kernel allocates: blocks live in registers or in small arrays on the stack (at most
//     about 68 KiB, the 1-bit GFNI turn's blocks for tiles of 1024 rows).
//  5. Quarter turns go by tiles: a tile's source rows are copied whole into a block on the
//     stack, so every cache line of the source is read in one burst whatever the strides
//     (power-of-two strides would otherwise make the lines of one column evict each other),
//     and each load of the transposes then stays within the block, not within as many pages
//     as the tile has rows. At 3 bytes the transposed tile goes to a second block and its rows
//     are copied whole to the destination; tiles of 128 source columns by 64 rows (64 x 64
//     where the destination is not streamed, which measured faster on images that stay in
//     the caches; on AVX3_DL, AVX3 and AVX2 those go by notes 11 and 12) go by squares of 512 x 512
//     so that the pages of the rows in use stay in the TLB. At 1 byte (where the destination
//     streams, or its rows or the source's are a multiple of 2048 bytes apart; elsewhere note 10),
//     tiles of 256 source columns by 128 rows (64 with 32-byte vectors that do not stream), by
//     squares of 1024 x 1024, are transposed straight into the destination, one whole vector of a
//     destination row per store (streamed, note 7; with 32-byte vectors through a small block).
//     At 1 and 3 bytes whole tiles start on a cache line of the source and the columns left at
//     either side go by narrower tiles. The sizes were chosen by measurement on images of 8192 x
//     8192.
//  6. Without GFNI, 1-bit tiles are 512 x 512 pixels, down each column of tiles, turned in
//     two passes through a block of 32 KB, all in vector registers. The first pass takes 8
//     source rows at a time, read in place by whole vectors (whole cache lines where the rows
//     are so aligned): three rounds of bit swaps between the 8 vectors (shift, xor, and, xor,
//     shift, xor for each pair) transpose the 8 x 8 bits at every byte position, so that
//     vector 7 - q holds the destination bytes of the columns 8 b + q, and it is stored as it
//     is in plane q of the block: row g of a plane holds destination byte g of the rows 8 b + q.
//     The second pass transposes each plane by 16 x 16 byte transposes, one per 16-byte block
//     of a vector (with 32-byte vectors the halves come from rows g and g + 16 of the plane),
//     and each of their 16 stores is a whole vector of one of 16 destination rows 8 apart,
//     plane by plane, so that a plane's lines stay in the first-level cache while they are
//     read. That is 14 vector operations per 32 bytes; the former layout took three rounds of
//     interleaves more in the first pass to give 16 consecutive destination rows per
//     transpose (512 x 512 with AVX2 in 1.79-1.88 against 2.14-2.18 us, 6000 x 4000 in
//     333-344 against 363-393 us, alternating runs). Where rows 8 apart fall in fewer than 8
//     sets of the first-level cache (destination rows a multiple of 128 bytes long), the
//     transposes of the 8 planes go to a staging block of 128 rows of 8 KB, copied out in row
//     order: 2048 x 2048 in 65-68 against 83-86 us stored in place, 8192 x 8192 in 1.80-1.84
//     against 3.05-3.11 ms (1.90-1.98 ms by the former layout in that run). Where source and
//     destination together take half of StreamBytes() or more (as for the GFNI turn, note 8)
//     and the destination rows of a column of tiles take more than 512 KB (rows longer than
//     1024 bytes), the staged rows stream, and the first tile of each column ends where a
//     destination line starts, so that the whole tiles write whole lines (Rotate90: 8192 x 9216
//     in 0.90-1.33 against 1.57-2.08 ms, 8192 x 16384 in 3.0-3.6 against 4.5-5.1 ms, 4096 x
//     24576 in 2.7-2.8 against 3.1-3.2 ms). With rows of 1024 bytes or less (8192 x 8192,
//     16384 x 8192, 20480 x 8192, 32768 x 4096) streaming gained nothing and the shorter first
//     tile cost up to 15 % (cause not measured; the lines of a column of tiles stored plainly
//     may stay in the second-level cache from one tile to the next). Where the source
//     takes 4 MiB or more, the second pass of a whole tile prefetches the next tile's source
//     rows, 16 per 16 destination rows (8192 x 8192: 0.99 to 0.92 ms; sources of 2 and 3 MB
//     took 5 % longer so). A group short of rows, or one whose loads past its rows' last byte
//     would leave the image, is copied to a zeroed block first. The bottom tiles, whose
//     destination rows end within the tile's bytes, write each row by whole vectors, the last
//     one moved back to end at the row's end and overlapping the one before (16-byte vectors
//     where the rows are shorter than a vector, a small block where they are shorter than 16
//     bytes); the last byte, read from the destination just before its row's vectors are
//     stored, is merged with its padding bits in the block (1001 x 777 in 8.6-9.7 against
//     10.3-11.3 us with the former layout and copies of the rows' ends through a small block;
//     merged after the stores, the padding bytes cost twice as much). What holds these turns
//     is the count of operations: this CPU runs about 4 a cycle of every kind together (16
//     vector xors in 4.6 cycles, 16 byte interleaves and 16 scalar adds in 7.8; vector loads
//     about 1.8 and stores 1.6 a cycle), and 32 bytes take about 19 of them (9 bit swaps, 4
//     interleaves, an insert, 3 loads, 2 stores, spills and addresses), so 512 x 512 takes
//     1.35-1.9 us against memcpy's 0.25-0.4 us. Targets without vectors use 64 x 64
//     bit-matrix transposes. All figures: AVX2 on AMD family 26.
//  7. Where source and destination together take StreamBytes() bytes or more (they do not
//     both stay in the last-level cache), the byte and 3-byte turns write the destination
//     with streaming stores: it saves reading each destination line before it is overwritten
//     and leaves the cache to the source (6000 x 4000 at 1 byte: 2.0 against 2.6 ms on AMD
//     family 26). Only aligned vectors of 32 or 64 bytes stream (half or whole cache lines;
//     on AVX2 the halves stream faster than plain stores, 10.9 against 15.2 ms at 8192 x
//     8192 on AMD family 26); 16-byte targets store plainly. With 32-byte vectors the byte
//     turn's transposes of 16 columns of a whole tile go to a block of 16 x 128 bytes in the
//     first-level cache, and each destination row's 128 bytes are then streamed back to back:
//     streamed straight from the transposes, the two halves of a line were 16 stores apart,
//     and 8192 x 8192 took 6.4-6.7 against 4.6-5.2 ms, 6000 x 4000 2.1-2.2 against 1.3-1.4
//     ms (AVX2 on AMD family 26; the block with 64-row tiles gained only on 6000 x 4000, and
//     the same block for 64-byte vectors was slower at 8192 x 8192). At 3 bytes the destination
//     rows of a tile that start on 16 bytes stream their whole lines and store the pieces at their
//     ends plainly, so that no line is written both ways (that measured slow). Where a row
//     starts past a line, a whole tile keeps the piece at its row's end for the whole tile
//     below it in the same square, which streams it together with its own first piece as one
//     line; only at the squares' edges are pieces stored plainly (6000 x 4000, rows 32 bytes
//     past a line every other row: Rotate90 6.4-6.8 against 7.2-7.7 ms, Rotate270 6.2-6.5
//     against 6.7-7.0 ms, AVX3_DL on AMD family 26; 8192 x 8192 does not take that path).
//  8. On CPUs with GFNI the AVX3_DL kernels turn 1-bit images by GFNI's 8 x 8 bit-matrix
//     transposes in tiles of 512 x 512 pixels, read straight from the source rows and written
//     straight to the destination rows (GfniBitKernels.cpp), the edges by partial tiles of the
//     same kernel: 1001 x 777 takes 4.7 us against 21 us with 64 x 64 blocks at the edges
//     (AMD family 26). Where the destination rows are a multiple of 512 bytes apart, their
//     lines at one offset share a few cache sets, and writing one line of each row a tile
//     ran at a third of memory speed: there tiles are 1024 source rows tall, and each
//     destination row gets its two lines at once (GfniBitKernels.cpp, note 6; 8192 x 8192:
//     0.46 against 0.59 ms, 2048 x 8192: 77 against 128 us). So are they for images of 513 to
//     1023 rows: one tile down each column in place of a whole one and a partial one, whose
//     second pass costs nearly as much (8192 x 777: 40 against 46 us, 1001 x 777: 3 % faster).
//     Elsewhere they are 512 rows, whose 32 KB block stays in the first-level cache (3072 x
//     3072: 39.5 against 45.5 us with 1024 rows). Where the rows are a whole number of cache lines
//     apart and 256 bytes or more, the first column of tiles and the first tile of each column end
//     where a line starts, so that the other tiles load and store whole lines (both images 16 bytes
//     past a line: 4096 x 4096 in 110 against 124 us, 8192 x 8192 in 0.52-0.56 against 0.60-0.70
//     ms). Where source and destination together take half of StreamBytes() or more (16 MiB:
//     they do not stay in the last-level cache), those whole tiles stream their destination lines
//     (GfniBitKernels.cpp, note 9: 8192 x 8192 in 1.16-1.38 against 2.24-2.41 ms on a loaded bus,
//     about 8 % slower on a quiet one). All on AMD family 26.
//  9. The byte and 3-byte turns prefetch the next tile's source rows while they turn a tile, a
//     few rows before each transpose, so that its strided reads no longer wait on memory
//     (8192 x 8192 on AMD family 26, AVX3_DL: 7.1 to 5.5 ms at 1 byte, 32 to 21 ms at 3
//     bytes). The counts are constants: the same prefetches in a loop of run-time length,
//     issued ahead of the transposes' loads, measured as slow as none.
// 10. Where the destination is not streamed (note 7), the byte turn reads the source and
//     writes the destination in place, with no tile block, by units of one vector's rows in
//     tiles of 128 columns by 64 rows. With 64-byte vectors a unit is 32 columns: each vector
//     holds two rows' 32 bytes, and after two Transpose16x16 a 128-bit block shuffle of each
//     pair of results makes two destination vectors. Per 64 destination bytes that is two
//     loads, a block insert, four interleaves and a shuffle, against four loads, three inserts
//     and four interleaves with 16-byte rows (0.52 against 0.67 ns in the first-level cache;
//     512 x 512 in 6.4 against 7.2 us). Elsewhere a unit is 16 columns and one Transpose16x16
//     of 16-byte rows. The grid of tiles starts on the source's cache lines and, where every
//     destination row starts at the same place in a line (a height that is a multiple of 64),
//     on the destination's, so that each store fills one line. The last unit of each row and
//     column of units moves back to end at the image's edge and overlaps the one before,
//     writing some bytes twice with the same values, in place of narrow tiles and moves pixel
//     by pixel. Against the tiles of note 5: 1001 x 777 in 20 against 34 us, 512 x 512 in 6.4
//     against 8.3 us, 1920 x 1080 in 51 against 90 us, 2000 x 2000 in 108 against 176 us,
//     4000 x 2000 in 229 against 484 us (AVX3_DL on AMD family 26). On images that stay in the
//     second-level cache the memory traffic, not the transposes, sets the time: the same loads
//     and stores without the transposes take 4.8-6.4 us at 512 x 512, the transposes alone on
//     data in the first-level cache 2.8 us, memcpy 2.0 us. With 32-byte vectors (AVX2) loads and
//     stores set the time too: a unit of 16 columns is 32 loads (16 of them inserts of a second
//     row's 16 bytes), 64 interleaves and 16 stores, and this CPU issues about 2 loads and stores a
//     cycle. A timing program of the AVX2 unit, alternating, medians of 41 batches: at 512 x 512
//     the transposes alone on data in the first-level cache take 4.4 us, the same instructions on
//     consecutive addresses 6.0 us, their loads and stores alone 7.1 us, the turn 7.5-7.6 us,
//     memcpy 2.3 us; at 1001 x 777 13, 22, 24 and 28 us against 11 us (loads alone 12, stores alone
//     12: they add up). A unit of 32 columns of 32-byte rows needs 32 vector registers where AVX2
//     has 16: spilled, stored as 16-byte halves or kept in a block in the first-level cache, it
//     makes as many loads and stores and was slower (512 x 512 8.0 against 7.5-7.6 us, 1001 x 777
//     30-32 against 28 us). Broadcast loads and blends in place of the inserts, prefetches of the
//     next lines or tile, the two halves of a line stored back to back, staggered units, strips of
//     64 to 512 columns and other tile shapes were the same or slower (AVX2 on AMD family 26). Rows
//     a multiple of 2048 bytes apart, in the source or the destination, put a unit's rows in one or
//     two sets of the first-level cache; those images keep the tiles (4096 x 128: 43 against 85 us,
//     1024 x 4096: 442 against 502 us).
// 11. On AVX3_DL, 3-byte turns whose source and destination take less than half of
//     StreamBytes() (16 MiB: they stay in the last-level cache) go by 16 x 16 pixel blocks read
//     straight from the source rows and written straight to the destination rows, in tiles of 64 x
//     64 pixels, each by rows of blocks (across the tile first: 512 x 512 in 20-23 against 22-24 us
//     down each column of blocks). A block is four rounds of interleaving rows i and i + 8 (as in
//     Transpose16x16, but of whole vectors of 16 pixels), each a two-vector permute (VBMI's byte
//     permute, 32-bit lanes in the middle rounds): the first spreads the 3-byte pixels to 32-bit
//     lanes and the last packs them back, so 64 permutes turn 768 bytes, where the 4 x 4 transposes
//     take about 128 shuffles and inserts and two copies through the tile blocks. Loads and stores
//     are masked to a block row's 48 bytes, so they never leave the image, and the blocks at
//     the right and bottom edges are the same code with shorter masks, no pixel left to move
//     one by one. The 512 x 512 photograph took 23-24 against 40-45 us, 1001 x 777 69-70
//     against 134-155 us, memcpy about 12 and 45 us (all figures of this note: AVX3_DL on AMD
//     family 26). What remains is the stores: 512 x 512 took 19.6 us without the permutes and
//     10.3 us without the stores, against 21-22 us with both (down the columns of blocks).
//     Unmasked 64-byte loads, which split more cache lines, took 23-26 us there; unmasked
//     stores, overwritten by the next block of the row, and prefetches of the destination for
//     writing gained nothing; tiles of 16 to 1024 pixels a side were slower or the same.
//     Larger images keep the tiles of note 5, which fetch the next tile's rows ahead: 2896 x
//     1900 (31.5 MiB together) took 2.2-2.3 ms by the blocks against 1.7-2.0 ms by those tiles,
//     and fetching ahead in the blocks cost 512 x 512 15 %; 1500 x 1200 (10.3 MiB) took 150-185
//     against 300-315 us, 2000 x 2000 (22.9 MiB) about the same both ways.
// 12. On AVX2 the same images go by 8 x 8 pixel blocks, read and written in place in tiles of
//     64 x 64 pixels as in note 11. A source row's 8 pixels are one load of 32 bytes from 4
//     bytes before them, so that each 16-byte half holds 4 whole pixels (a masked load of the
//     24 bytes where the row ends within the 4 bytes after them: unmasked, 1001 x 777 took
//     71 against 85 us); a byte shuffle within the halves spreads them to 32-bit lanes, an 8 x 8
//     transpose of 32-bit lanes (interleaves of lanes and of pairs within the halves, then an
//     exchange of halves) follows, and a byte shuffle packs each destination row's 8 pixels back
//     to the 24 bytes that one masked store writes: 40 shuffles for 192 bytes, against 48
//     shuffles and inserts for the 4 x 4 transposes, and no copies through tile blocks. Those loads
//     and stores reach 4 bytes before the block, so blocks start at column and row 8. The 512 x 512
//     photograph took 27-29 against 45-51 us, 1001 x 777 68-75 against 143-175 us (AVX2 on
//     AMD family 26); masked stores measured the same as plain ones; tiles of 32 to 128 pixels
//     a side and down the columns of blocks were slower. What remains at 512 x 512 is the
//     loads and stores: 24.5 us without the shuffles, 16 us without the stores, 30 us with
//     both, memcpy 12 us in that run (1500 x 1200: 300-370 to 240-250 us). AVX3 (AVX-512
//     without VBMI) takes the same blocks, its masked loads and stores by AVX-512's masks
//     (vmaskmov loads and stores measured 4 to 10 % slower there), and turns 16 source rows at
//     once where a tile has them: the halves of 64-byte vectors go through the same shuffles,
//     one with rows 0 to 7 and one with rows 8 to 15, and each destination row gets 48 bytes by
//     one masked store, half the stores and shuffles (the 512 x 512 photograph in 29.5-31
//     against 31.5-43 us with 8 rows, 1001 x 777 in 80-99 against 89-117 us). Against the
//     tiles of note 5: 1001 x 777 in about 80-90 against 156-169 us, 512 x 512 in 30 against
//     46-62 us (AVX3 forced on AMD family 26).

// 13. Byte turns that are not streamed, of images fewer rows high than a vector's bytes or fewer
//     columns wide than a unit of note 10, go by units of 16 rows by one vector's bytes read and
//     written in place (16 x 16 blocks of 16-byte rows where the image is narrower than a vector):
//     one Transpose16x16 of whole vectors, each result stored as its 16-byte blocks. Where a side
//     is as long as a unit, the last unit along it moves back to overlap the one before, as in
//     note 10; the tiles of note 5 left such images' edges to moves pixel by pixel. Source rows
//     shorter than 16 bytes are loaded 16 bytes at a time across the rows after them (through a
//     zeroed copy at the image's end). Destination rows shorter than 16 bytes are stored a whole
//     vector at a time in rising address order, so that what a store writes past its row the
//     next ones overwrite (through a copy where a store would pass the image's end). Images one
//     pixel high or wide are a copy or a reversed one. Tiles against units, alternating, medians
//     of 3 runs, AVX3_DL on AMD family 26: 5000 x 20 15.8 against 3.3 us, 3000 x 40 14.6 against
//     3.0 us, 8000 x 16 16.6 against 2.9 us, 20 x 5000 19.6 against 6.1 us, 1920 x 10 7.6 against
//     1.2 us, 5000 x 1 29 against 0.1 us (memcpy 1.0-1.2 us at 100 KB); 20 x 400000 6.2 against
//     0.75 ms. With AVX2 5000 x 20 16.9 against 4.1 us; 16 columns by 32 rows are a unit there.
//     On 64-byte vectors, images 16 to 31 columns wide at least 64 rows high go by units of 16
//     columns by 64 rows of note 10 (LoadBlocks16, whole 64-byte stores): 20 x 5000 6.3 against
//     3.4 us by the blocks above, 16 x 8000 4.9 against 2.9 us.
// 14. On AVX-512 (AVX3, AVX3_DL) the images of note 13 that are 2 to 63 rows high and at least 64
//     columns wide, or 2 to 15 columns wide and at least 64 rows high, store or load each row's
//     bytes under a mask (masked-out bytes are neither touched nor can fault), so no store passes
//     its row and no stack block is needed. Short images go by units of 64 source columns and all
//     the rows, rows past the last repeating it: up to 16 rows one Transpose16x16 of whole 64-byte
//     rows, each destination row stored from its 16-byte block; up to 32 rows two, each pair of
//     results regrouped by two 64-bit lane permutes so that a 32-byte half holds a destination
//     row; up to 63 rows two units of note 10 with masked 64-byte stores. Rows of exactly 16 or
//     32 bytes store plainly (a run-time mask test in each store made 4000 x 16 half as fast).
//     Narrow images go by units of 64 rows, each vector 16 bytes of rows k, k + 16, k + 32 and
//     k + 48 loaded under a mask of the row's bytes, and one Transpose16x16 gives whole 64-byte
//     vectors of the destination rows. Images 17 to 31 columns wide at least 64 rows high go by
//     units of 64 rows and all the columns, TurnUnit32's transposes of 32-byte halves loaded
//     under a mask of the row's bytes, in place of two overlapping units of 16 columns (note 13).
//     On AVX3_DL images up to 16 rows high or 15 columns wide go by note 15 instead. Against note
//     13, three alternating runs, each the best of 15 batches (AVX3_DL on AMD family 26): 5000 x
//     20 3.1-4.0 against 3.4-6.0 us, 3000 x 40 3.0-4.6 against 3.1-5.2 us, 20 x 5000 2.6-3.3
//     against 3.6-4.8 us, 31 x 4000 2.4-3.6 against 3.2-3.7 us, 100 x 63 0.20-0.23 against 0.21 us;
//     with AVX3 forced 1920 x 10 0.56-1.21 against 1.57-2.83 us, 4000 x 15 1.34-1.43
//     against 3.30-3.40 us, 15 x 4000 1.74-1.79 against 2.69-2.76 us.
// 15. On AVX3_DL (byte permutes, compresses and expands), images 2 to 5 rows high and at least 64
//     columns wide, or 2 to 5 columns wide and at least 64 rows high, go by byte gathers: a unit's
//     64 columns of a short image have their destination in 64 x height contiguous bytes, and each
//     of its height vectors takes its bytes from the height source row vectors by one byte permute
//     each (the first plain, the others merged under a mask of the bytes they give); a narrow
//     image's 64 rows are 64 x width contiguous source bytes, and each destination row's 64 bytes
//     come from those width vectors the same way. The permutes' indexes and masks are made once an
//     image by 16-bit vector arithmetic. Against note 14 (AVX3_DL on AMD family 26, alternating
//     runs): 1920 x 2 0.13-0.20 against 0.40-0.65 us, 1920 x 5 0.28-0.42 against 0.47-0.69 us, 2 x
//     1920 0.08-0.13 against 0.59-0.89 us, 5 x 1920 0.25-0.39 against 0.61-0.88 us; at 7 rows or
//     more the transposes were faster (1920 x 8 0.77-1.12 against 0.43-0.73 us); pairs of rows by
//     two-table permutes and a blend were no faster. Images 6 to 16 rows high (at least 64 columns
//     wide) go by one Transpose16x16 of source rows whose bytes a byte permute has put in the order
//     of columns b, b + 4, b + 8, ... in block b, so that each result holds four neighbouring
//     columns, one a block: a byte compress packs their rows' bytes to the 4 x height contiguous
//     bytes of four destination rows, one masked store, in place of four stores (1920 x 10
//     0.49-0.73 against 0.53-1.06 us, 4000 x 16 1.03-1.61 against 1.23-2.25 us, 1920 x 6 about the
//     same). Images 6 to 15 columns wide (at least 64 rows high) load four rows' 4 x width
//     contiguous bytes at once under a mask, and a byte expand spreads them to the four blocks of a
//     vector; after one Transpose16x16 each destination row's bytes are a byte permute away from
//     their order (in place of four loads and three inserts a vector: 10 x 1920 0.47-0.51 against
//     0.73-1.16 us, 15 x 4000 1.08-1.53 against 1.72-2.47 us, 6 x 4000 0.95-0.97 against
//     1.45-2.15 us).

#include "imaging/TransformKernels.h"

#include <atomic>

#include "imaging/GfniBitKernels.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/TurnKernels.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "imaging/TransformKernels-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kel {
namespace geometry {
namespace HWY_NAMESPACE {

// ------------------------------------------------------------------ TurnPixels

// Moves pixels one by one for destination rows of the source columns [x0, x1) and the
// destination columns [j0, j1) (note 1).
template <size_t kBytes>
void TurnRange(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270,
               size_t x0, size_t x1, size_t j0, size_t j1) {
  for (size_t x = x0; x < x1; ++x) {
    uint8_t* o = dst + (rotate270 ? x : width - 1 - x) * height * kBytes;
    for (size_t j = j0; j < j1; ++j) {
      const size_t y = rotate270 ? height - 1 - j : j;
      std::memcpy(o + j * kBytes, src + (y * width + x) * kBytes, kBytes);
    }
  }
}

// Calls turn(xt, jt) for every kTileX x kTileJ tile of [0, wt) x [0, ht) (source columns by
// destination columns), area by area of areaX x areaJ pixels (multiples of the tile), and
// within an area down its columns of tiles: a column of tiles writes its destination rows
// from left to right (note 5).
template <size_t kTileX, size_t kTileJ, class Turn>
HWY_INLINE void ForEachTile(size_t wt, size_t ht, size_t areaX, size_t areaJ, const Turn& turn) {
  for (size_t xs = 0; xs < wt; xs += areaX) {
    for (size_t js = 0; js < ht; js += areaJ) {
      const size_t xEnd = std::min(xs + areaX, wt), jEnd = std::min(js + areaJ, ht);
      for (size_t xt = xs; xt < xEnd; xt += kTileX) {
        for (size_t jt = js; jt < jEnd; jt += kTileJ) turn(xt, jt);
      }
    }
  }
}

// Calls turn(xt, jt, next) for every tile in ForEachTile's order, with next the tile that
// follows it (nullptr for the last), so that a tile's work can fetch the next one's source.
struct TileAt {
  size_t x, j;
};

template <size_t kTileX, size_t kTileJ, class Turn>
HWY_INLINE void ForEachTileAndNext(size_t wt, size_t ht, size_t areaX, size_t areaJ,
                                   const Turn& turn) {
  TileAt pending{0, 0};
  bool have = false;
  ForEachTile<kTileX, kTileJ>(wt, ht, areaX, areaJ, [&](size_t xt, size_t jt) {
    const TileAt next{xt, jt};
    if (have) turn(pending.x, pending.j, &next);
    pending = next, have = true;
  });
  if (have) turn(pending.x, pending.j, static_cast<const TileAt*>(nullptr));
}

// Prefetches kRows rows, row k at first + k * rowStep: the cache lines of their first kBytes
// bytes (note 9). Constant counts, so that the prefetches are unrolled among the work they
// hide behind.
template <size_t kRows, size_t kBytes>
HWY_INLINE void PrefetchRows(const uint8_t* first, ptrdiff_t rowStep) {
  for (size_t k = 0; k < kRows; ++k) {
    const uint8_t* p = first + static_cast<ptrdiff_t>(k) * rowStep;
    for (size_t b = 0; b < kBytes; b += 64) hwy::Prefetch(p + b);
    hwy::Prefetch(p + kBytes - 1);  // the last line, where p does not start one
  }
}

#if HWY_TARGET != HWY_SCALAR
// Transposes the 16 x 16 bytes in each 16-byte block of the rows load(0), ..., load(15) and
// passes the columns to store(0, column), ..., store(15, column): four rounds of
// interleaving rows i and i+8 each rotate the 8-bit (row, column) address by one bit, so
// after four the row and column swap. The rows are named locals because vectors may not live
// in arrays (SVE vectors have no size).
template <class D, class Load, class Store>
HWY_INLINE void Transpose16x16(D d, const Load& load, const Store& store) {
  using V = hn::Vec<D>;
  V r0 = load(0), r1 = load(1), r2 = load(2), r3 = load(3), r4 = load(4), r5 = load(5);
  V r6 = load(6), r7 = load(7), r8 = load(8), r9 = load(9), r10 = load(10), r11 = load(11);
  V r12 = load(12), r13 = load(13), r14 = load(14), r15 = load(15);
  for (int round = 0; round < 4; ++round) {
    const V t0 = hn::InterleaveLower(d, r0, r8), t1 = hn::InterleaveUpper(d, r0, r8);
    const V t2 = hn::InterleaveLower(d, r1, r9), t3 = hn::InterleaveUpper(d, r1, r9);
    const V t4 = hn::InterleaveLower(d, r2, r10), t5 = hn::InterleaveUpper(d, r2, r10);
    const V t6 = hn::InterleaveLower(d, r3, r11), t7 = hn::InterleaveUpper(d, r3, r11);
    const V t8 = hn::InterleaveLower(d, r4, r12), t9 = hn::InterleaveUpper(d, r4, r12);
    const V t10 = hn::InterleaveLower(d, r5, r13), t11 = hn::InterleaveUpper(d, r5, r13);
    const V t12 = hn::InterleaveLower(d, r6, r14), t13 = hn::InterleaveUpper(d, r6, r14);
    const V t14 = hn::InterleaveLower(d, r7, r15), t15 = hn::InterleaveUpper(d, r7, r15);
    r0 = t0, r1 = t1, r2 = t2, r3 = t3, r4 = t4, r5 = t5, r6 = t6, r7 = t7;
    r8 = t8, r9 = t9, r10 = t10, r11 = t11, r12 = t12, r13 = t13, r14 = t14, r15 = t15;
  }
  store(0, r0), store(1, r1), store(2, r2), store(3, r3), store(4, r4), store(5, r5);
  store(6, r6), store(7, r7), store(8, r8), store(9, r9), store(10, r10), store(11, r11);
  store(12, r12), store(13, r13), store(14, r14), store(15, r15);
}

// Turns the pixels of the source columns [xa, xb) and destination columns [ja, jb) (note 1)
// by 16 x 16 blocks read and written in place; what does not fill a block pixel by pixel.
void Blocks8(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270,
             size_t xa, size_t xb, size_t ja, size_t jb) {
  const D8 d;
  const size_t xv = xa + (xb - xa) / 16 * 16, jv = ja + (jb - ja) / 16 * 16;
  for (size_t x0 = xa; x0 < xv; x0 += 16) {
    for (size_t j0 = ja; j0 < jv; j0 += 16) {
      const auto load = [&](size_t k) KEL_LAMBDA_INLINE {
        const size_t y = rotate270 ? height - 1 - (j0 + k) : j0 + k;
        return hn::LoadU(d, src + y * width + x0);
      };
      const auto store = [&](size_t c, V8 column) KEL_LAMBDA_INLINE {
        const size_t i = rotate270 ? x0 + c : width - 1 - (x0 + c);
        hn::StoreU(column, d, dst + i * height + j0);
      };
      Transpose16x16(d, load, store);
    }
  }
  TurnRange<1>(src, dst, width, height, rotate270, xv, xb, ja, jb);
  TurnRange<1>(src, dst, width, height, rotate270, xa, xv, jv, jb);
}

// Vectors of up to 64 bytes for the byte and 3-byte turns: one 16-byte block for each 16
// source rows of the byte turn, or each 4 of the 3-byte turn. Scalable targets (SVE) take 16
// bytes: the code needs the vector length at compile time.
#if HWY_HAVE_SCALABLE
using DTurn = hn::Full128<uint8_t>;
#else
using DTurn = hn::CappedTag<uint8_t, 64>;
#endif

// Copies kBytes (a multiple of 64) from s to o by whole vectors of DTurn: a constant count,
// unrolled, where a copy by memcpy may become a string instruction, slow to start (26
// against 18 ms for the 3-byte turn at 8192 x 8192 on AVX2, AMD family 26).
template <size_t kBytes>
HWY_INLINE void CopyRow(const uint8_t* HWY_RESTRICT s, uint8_t* HWY_RESTRICT o) {
  const DTurn d;
  constexpr size_t L = hn::MaxLanes(DTurn());
  static_assert(kBytes % L == 0, "whole vectors");
  for (size_t k = 0; k < kBytes; k += L) hn::StoreU(hn::LoadU(d, s + k), d, o + k);
}

// The 16 bytes at p in the first block of a vector, those `step` bytes further in the next.
template <class D>
HWY_INLINE hn::Vec<D> LoadBlocks16(D d, const uint8_t* p, ptrdiff_t step) {
  const hn::Full128<uint8_t> d16;
  if constexpr (hn::MaxLanes(D()) == 16) {
    return hn::LoadU(d, p);
  } else if constexpr (hn::MaxLanes(D()) == 32) {
    return hn::Combine(d, hn::LoadU(d16, p + step), hn::LoadU(d16, p));
  } else {
    const hn::Half<D> d32;
    return hn::Combine(d,
                       hn::Combine(d32, hn::LoadU(d16, p + 3 * step), hn::LoadU(d16, p + 2 * step)),
                       hn::Combine(d32, hn::LoadU(d16, p + step), hn::LoadU(d16, p)));
  }
}

// Stores the 16-byte blocks of v, the first at p, the next `step` bytes further, and so on.
template <class D>
HWY_INLINE void StoreBlocks16(D d, hn::Vec<D> v, uint8_t* p, ptrdiff_t step) {
  const hn::Full128<uint8_t> d16;
  if constexpr (hn::MaxLanes(D()) == 16) {
    hn::StoreU(v, d, p);
  } else if constexpr (hn::MaxLanes(D()) == 32) {
    hn::StoreU(hn::LowerHalf(d16, v), d16, p);
    hn::StoreU(hn::UpperHalf(d16, v), d16, p + step);
  } else {
    const hn::Half<D> d32;
    const hn::Vec<decltype(d32)> low = hn::LowerHalf(d32, v), high = hn::UpperHalf(d32, v);
    hn::StoreU(hn::LowerHalf(d16, low), d16, p);
    hn::StoreU(hn::UpperHalf(d16, low), d16, p + step);
    hn::StoreU(hn::LowerHalf(d16, high), d16, p + 2 * step);
    hn::StoreU(hn::UpperHalf(d16, high), d16, p + 3 * step);
  }
}

// Tiles of 256 source columns by 128 source rows (64 with 32-byte vectors that do not
// stream; note 5): the tile's source rows are copied into a block on the stack, and a
// transpose takes 16 of its columns of 16 rows per 16-byte block of a vector, so each of its
// 16 stores is a whole vector of one destination row (a cache line with 64-byte vectors).
// With kStream, vectors that start on a multiple of their size are streamed past the caches,
// and 64-byte ones that start half-way into a line as two halves; the tiles start at the
// destination column where row 0's vectors are so aligned, so with a height that is a
// multiple of 32 every store streams. With 32-byte vectors a whole tile's transposes of 16
// columns go to a block of their 16 destination row pieces first, streamed row by row
// (note 7). The next tile's rows are prefetched meanwhile (note 9).
template <bool kStream>
void Turn8Tiles(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270) {
  // A vector holds 16 bytes of each of L rows (DTurn has exactly MaxLanes lanes; a
  // compile-time L keeps divisions out of the loop).
  constexpr size_t L = hn::MaxLanes(DTurn()), rows = L, kAhead = L / 16;
  // With 32-byte vectors that store plainly, tiles of 64 rows (8192 x 8192 on AVX2, AMD
  // family 26: 7.0 against 7.5 ms; 16-byte vectors measured slower so).
  constexpr bool kPieces = kStream && L == 32;
  constexpr size_t kTileX = 256, kTileJ = L == 32 && !kStream ? 64 : 128;
  const DTurn d;
  // The tile's source rows, then with kPieces the pieces of 16 destination rows.
  alignas(64) uint8_t in[kTileJ * kTileX + (kPieces ? 16 * kTileJ : 0)];
  const size_t j0 = std::min(height, (L - reinterpret_cast<uintptr_t>(dst) % L) % L);
  // The last tile of a column may be short, by a multiple of L rows.
  const size_t ht = (height - j0) / L * L;
  // Whole tiles start at the first source column x0 on a cache line, so that where rows are
  // whole lines apart each row of a tile is read as whole lines that no other tile shares.
  // Before x0 and after the last whole tile, columns of narrower tiles (multiples of 16).
  const size_t x0 = std::min(width, (64 - reinterpret_cast<uintptr_t>(src) % 64) % 64);
  const size_t xa = x0 % 16, wt = (width - x0) / kTileX * kTileX;
  const size_t xb = x0 + wt + (width - x0 - wt) / 16 * 16;
  // Source row j (RowOf order) and destination row of source column x (note 1), and the
  // steps to the next of each.
  const ptrdiff_t rowStep =
      rotate270 ? -static_cast<ptrdiff_t>(width) : static_cast<ptrdiff_t>(width);
  const ptrdiff_t columnStep =
      rotate270 ? static_cast<ptrdiff_t>(height) : -static_cast<ptrdiff_t>(height);
  const auto sourceRow = [&](size_t j) { return src + (rotate270 ? height - 1 - j : j) * width; };
  const auto destinationRow = [&](size_t x) {
    return dst + (rotate270 ? x : width - 1 - x) * height;
  };
  // Turns the tile of the source columns [xt, xt + tx) (tx a multiple of 16, at most kTileX)
  // and the destination columns [j0 + jt, j0 + jt + n), and prefetches the aheadRows
  // (a multiple of kAhead) rows of kTileX bytes at ahead: kAhead of them before each
  // transpose (a whole tile has 16 * kTileJ / L of them), so that they arrive while this tile
  // is written.
  const auto tile = [&](size_t xt, size_t tx, size_t jt, const uint8_t* ahead, size_t aheadRows) {
    const size_t n = std::min(kTileJ, ht - jt);
    const uint8_t* const first = sourceRow(j0 + jt) + xt;
    for (size_t k = 0; k < n; ++k) {
      const uint8_t* row = first + static_cast<ptrdiff_t>(k) * rowStep;
      if (tx == kTileX) {
        CopyRow<kTileX>(row, in + k * kTileX);
      } else {
        std::memcpy(in + k * kTileX, row, tx);
      }
    }
    size_t fetched = 0;
    uint8_t* const out = destinationRow(xt) + j0 + jt;
    const bool toPieces = kPieces && n == kTileJ;
    uint8_t* const pieces = in + kTileJ * kTileX;
    for (size_t cx = 0; cx < tx; cx += 16) {
      for (size_t jb = 0; jb < n; jb += rows) {
        if (fetched < aheadRows) {
          PrefetchRows<kAhead, kTileX>(ahead + static_cast<ptrdiff_t>(fetched) * rowStep, rowStep);
          fetched += kAhead;
        }
        const uint8_t* const block = in + jb * kTileX + cx;
        const auto load = [=](size_t k) KEL_LAMBDA_INLINE {
          return LoadBlocks16(d, block + k * kTileX, 16 * kTileX);
        };
        // The destination row of column cx + c. The lambda holds copies, which the stores
        // (that may alias anything) do not make the compiler reload.
        uint8_t* const o0 = out + static_cast<ptrdiff_t>(cx) * columnStep + jb;
        uint8_t* const piece0 = pieces + jb;
        const auto store = [=](size_t c, hn::Vec<DTurn> column) KEL_LAMBDA_INLINE {
          uint8_t* o = o0 + static_cast<ptrdiff_t>(c) * columnStep;
          if (kPieces && toPieces) {
            hn::Store(column, d, piece0 + c * kTileJ);
          } else if (kStream && L >= 32 && reinterpret_cast<uintptr_t>(o) % L == 0) {
            hn::Stream(column, d, o);
          } else if constexpr (kStream && L == 64) {
            if (reinterpret_cast<uintptr_t>(o) % 32 == 0) {
              const hn::Half<DTurn> dh;
              hn::Stream(hn::LowerHalf(dh, column), dh, o);
              hn::Stream(hn::UpperHalf(dh, column), dh, o + 32);
            } else {
              hn::StoreU(column, d, o);
            }
          } else {
            hn::StoreU(column, d, o);
          }
        };
        Transpose16x16(d, load, store);
      }
      if (kPieces && toPieces) {
        for (size_t c = 0; c < 16; ++c) {
          uint8_t* const o = out + static_cast<ptrdiff_t>(cx + c) * columnStep;
          const bool aligned = reinterpret_cast<uintptr_t>(o) % L == 0;
          for (size_t k = 0; k < kTileJ; k += L) {
            const hn::Vec<DTurn> v = hn::Load(d, pieces + c * kTileJ + k);
            if (aligned) {
              hn::Stream(v, d, o + k);
            } else {
              hn::StoreU(v, d, o + k);
            }
          }
        }
      }
    }
  };
  ForEachTileAndNext<kTileX, kTileJ>(
      wt, ht, 1024, 1024, [&](size_t xt, size_t jt, const TileAt* next) {
        const uint8_t* const ahead = next ? sourceRow(j0 + next->j) + x0 + next->x : src;
        tile(x0 + xt, kTileX, jt, ahead, next ? std::min(kTileJ, ht - next->j) : 0);
      });
  // The narrow columns of tiles, without prefetches.
  for (size_t jt = 0; jt < ht; jt += kTileJ) {
    if (x0 > xa) tile(xa, x0 - xa, jt, src, 0);
    if (xb > x0 + wt) tile(x0 + wt, xb - x0 - wt, jt, src, 0);
  }
  if (kStream) hwy::FlushStream();
  Blocks8(src, dst, width, height, rotate270, xa, xb, 0, j0);
  Blocks8(src, dst, width, height, rotate270, xa, xb, j0 + ht, height);
  Blocks8(src, dst, width, height, rotate270, 0, xa, 0, height);
  Blocks8(src, dst, width, height, rotate270, xb, width, 0, height);
}

// Columns a unit of Turn8InPlace turns: 32 where 64-byte vectors take two rows of 32 bytes
// (note 10), else 16.
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
constexpr size_t kInPlaceUnitX = 32;

// Transposes the rows load0(0), ..., load0(15) and then load1(0), ..., load1(15) as
// Transpose16x16 does, and passes column c of both to both(c, first, second). The first
// transpose's columns wait in 16 named locals (vectors may not live in arrays; this code is
// x86 only, where they have a size).
template <class Load0, class Load1, class Both>
HWY_INLINE void Transpose16x16Twice(const Load0& load0, const Load1& load1, const Both& both) {
  const DTurn d;
  using V = hn::Vec<DTurn>;
  V a0 = hn::Zero(d), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0, a8 = a0;
  V a9 = a0, a10 = a0, a11 = a0, a12 = a0, a13 = a0, a14 = a0, a15 = a0;
  const auto keep = [&](size_t c) KEL_LAMBDA_INLINE -> V& {
    V* const all[16] = {&a0, &a1, &a2,  &a3,  &a4,  &a5,  &a6,  &a7,
                        &a8, &a9, &a10, &a11, &a12, &a13, &a14, &a15};
    return *all[c];
  };
  Transpose16x16(d, load0, [&](size_t c, V column) KEL_LAMBDA_INLINE { keep(c) = column; });
  Transpose16x16(d, load1, [&](size_t c, V column) KEL_LAMBDA_INLINE { both(c, keep(c), column); });
}

// The mask of a vector's first n bytes (n <= 64).
HWY_INLINE __mmask64 FirstBytes(size_t n) {
  return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

// Stores block kBlock of v (16 bytes a block, 32 with kHalf) to p: with kMasked only the bytes
// of `mask` (its low bits), by a masked store as wide as the block.
template <size_t kBlock, bool kHalf, bool kMasked>
HWY_INLINE void StoreBlock(hn::Vec<DTurn> v, __mmask64 mask, uint8_t* p) {
  const __m256i half =
      kHalf ? (kBlock == 0 ? _mm512_castsi512_si256(v.raw) : _mm512_extracti64x4_epi64(v.raw, 1))
            : (kBlock < 2 ? _mm512_castsi512_si256(v.raw) : _mm512_extracti64x4_epi64(v.raw, 1));
  if constexpr (kHalf) {
    if constexpr (kMasked) {
      _mm256_mask_storeu_epi8(p, static_cast<__mmask32>(mask), half);
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), half);
    }
  } else {
    const __m128i block =
        kBlock % 2 == 0 ? _mm256_castsi256_si128(half) : _mm256_extracti128_si256(half, 1);
    if constexpr (kMasked) {
      _mm_mask_storeu_epi8(p, static_cast<__mmask16>(mask), block);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), block);
    }
  }
}

// Turns the 32 source columns by 64 rows at first (RowOf order, rows rowStep apart) to the
// destination rows at o0 + c * columnStep (c = 0..31): two Transpose16x16 of the rows' 32-byte
// halves, rows k and k + 16 in one vector, then rows k + 32 and k + 48, and a 128-bit block
// shuffle of each pair of results gives whole destination vectors of 64 rows (note 10). With
// kShort, the unit has only n rows (33 to 63; rows past the last repeat it) and each
// destination row gets its n bytes by a masked store (note 14).
template <bool kShort = false>
HWY_INLINE void TurnUnit32(const uint8_t* first, ptrdiff_t rowStep, uint8_t* o0,
                           ptrdiff_t columnStep, size_t n = 64) {
  const DTurn d;
  const hn::Half<DTurn> dh;
  using V = hn::Vec<DTurn>;
  const __mmask64 mask = FirstBytes(n);
  const auto at = [&](size_t k) KEL_LAMBDA_INLINE {
    return first + static_cast<ptrdiff_t>(kShort ? std::min(k, n - 1) : k) * rowStep;
  };
  // Column c of rows 0-15 and 16-31 in blocks 0 and 2 of the first result, column 16 + c in
  // blocks 1 and 3; the same of rows 32-63 in the second.
  const auto rows = [&](size_t k) KEL_LAMBDA_INLINE {
    return hn::Combine(d, hn::LoadU(dh, at(k + 16)), hn::LoadU(dh, at(k)));
  };
  Transpose16x16Twice(
      rows, [&](size_t k) KEL_LAMBDA_INLINE { return rows(k + 32); },
      [&](size_t c, V a, V b) KEL_LAMBDA_INLINE {
        const V low{_mm512_shuffle_i64x2(a.raw, b.raw, 0x88)};
        const V high{_mm512_shuffle_i64x2(a.raw, b.raw, 0xDD)};
        uint8_t* const o = o0 + static_cast<ptrdiff_t>(c) * columnStep;
        if constexpr (kShort) {
          _mm512_mask_storeu_epi8(o, mask, low.raw);
          _mm512_mask_storeu_epi8(o + 16 * columnStep, mask, high.raw);
        } else {
          hn::StoreU(low, d, o);
          hn::StoreU(high, d, o + 16 * columnStep);
        }
      });
}

// Turns an image 2 to 32 rows high and at least 64 columns wide by units of 64 source columns
// and all the rows (rows past the last repeat it): one Transpose16x16 of whole 64-byte rows up
// to 16 rows, each destination row's bytes stored from the 16-byte block that holds them, or
// two up to 32 rows, each destination row's bytes gathered into a 32-byte half (note 14).
// kMasked (all but 16 and 32 rows) stores only each row's bytes.
template <bool kMasked>
void Turn8ShortRows(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270) {
  const DTurn d;
  using V = hn::Vec<DTurn>;
  const size_t n = height;
  const __mmask64 mask = FirstBytes(n);
  const ptrdiff_t rowStep =
      rotate270 ? -static_cast<ptrdiff_t>(width) : static_cast<ptrdiff_t>(width);
  const ptrdiff_t columnStep =
      rotate270 ? static_cast<ptrdiff_t>(height) : -static_cast<ptrdiff_t>(height);
  // 64-bit lanes of two vectors: blocks 0 of each, then blocks 1 (low), or 2 and 3 (high).
  const __m512i pairLow = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
  const __m512i pairHigh = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
  for (size_t bx = 0; bx < width; bx += 64) {
    const size_t x = std::min(bx, width - 64);
    const uint8_t* const first = src + (rotate270 ? height - 1 : 0) * width + x;
    uint8_t* const o0 = dst + (rotate270 ? x : width - 1 - x) * height;
    // Copies, which the stores (that may alias anything) do not make the compiler reload.
    const auto load = [=](size_t k) KEL_LAMBDA_INLINE {
      return hn::LoadU(d, first + static_cast<ptrdiff_t>(std::min(k, n - 1)) * rowStep);
    };
    const auto out = [=](size_t c)
                         KEL_LAMBDA_INLINE { return o0 + static_cast<ptrdiff_t>(c) * columnStep; };
    if (n <= 16) {  // block b of column c: rows 0-15 of source column 16 b + c
      Transpose16x16(d, load, [=](size_t c, V column) KEL_LAMBDA_INLINE {
        StoreBlock<0, false, kMasked>(column, mask, out(c));
        StoreBlock<1, false, kMasked>(column, mask, out(16 + c));
        StoreBlock<2, false, kMasked>(column, mask, out(32 + c));
        StoreBlock<3, false, kMasked>(column, mask, out(48 + c));
      });
      continue;
    }
    Transpose16x16Twice(
        load, [=](size_t k) KEL_LAMBDA_INLINE { return load(k + 16); },
        [=](size_t c, V a, V b) KEL_LAMBDA_INLINE {
          const V low{_mm512_permutex2var_epi64(a.raw, pairLow, b.raw)};
          const V high{_mm512_permutex2var_epi64(a.raw, pairHigh, b.raw)};
          StoreBlock<0, true, kMasked>(low, mask, out(c));
          StoreBlock<1, true, kMasked>(low, mask, out(16 + c));
          StoreBlock<0, true, kMasked>(high, mask, out(32 + c));
          StoreBlock<1, true, kMasked>(high, mask, out(48 + c));
        });
  }
}

// Turns an image 2 to 63 rows high and at least 64 columns wide (note 14): up to 32 rows by
// Turn8ShortRows, more by two units of TurnUnit32 per 64 columns, each destination row's bytes
// by one masked store.
void Turn8Short(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270) {
  if (height <= 32) {
    if (height == 16 || height == 32)
      return Turn8ShortRows<false>(src, dst, width, height, rotate270);
    return Turn8ShortRows<true>(src, dst, width, height, rotate270);
  }
  const ptrdiff_t rowStep =
      rotate270 ? -static_cast<ptrdiff_t>(width) : static_cast<ptrdiff_t>(width);
  const ptrdiff_t columnStep =
      rotate270 ? static_cast<ptrdiff_t>(height) : -static_cast<ptrdiff_t>(height);
  for (size_t bx = 0; bx < width; bx += 64) {
    const size_t x = std::min(bx, width - 64);
    const uint8_t* const first = src + (rotate270 ? height - 1 : 0) * width + x;
    uint8_t* const o0 = dst + (rotate270 ? x : width - 1 - x) * height;
    TurnUnit32<true>(first, rowStep, o0, columnStep, height);
    TurnUnit32<true>(first + 32, rowStep, o0 + 32 * columnStep, columnStep, height);
  }
}

// Turns an image 2 to 15 columns wide and at least 64 rows high by units of 64 rows (the last
// one moved back to end at the image's edge): a vector holds 16 bytes of rows k, k + 16, k + 32
// and k + 48, each loaded under a mask of the row's bytes, and one Transpose16x16 gives whole
// vectors of the destination rows (note 14).
void Turn8Narrow(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270) {
  const DTurn d;
  const hn::Full128<uint8_t> d16;
  const hn::Half<DTurn> d32;
  const auto bytes = hn::FirstN(d16, width);
  const ptrdiff_t rowStep =
      rotate270 ? -static_cast<ptrdiff_t>(width) : static_cast<ptrdiff_t>(width);
  for (size_t bj = 0; bj < height; bj += 64) {
    const size_t j = std::min(bj, height - 64);
    const uint8_t* const first = src + (rotate270 ? height - 1 - j : j) * width;
    const auto row = [&](size_t k) KEL_LAMBDA_INLINE {
      return hn::MaskedLoad(bytes, d16, first + static_cast<ptrdiff_t>(k) * rowStep);
    };
    const auto load = [&](size_t k) KEL_LAMBDA_INLINE {
      return hn::Combine(d, hn::Combine(d32, row(k + 48), row(k + 32)),
                         hn::Combine(d32, row(k + 16), row(k)));
    };
    Transpose16x16(d, load, [&](size_t c, hn::Vec<DTurn> column) KEL_LAMBDA_INLINE {
      if (c < width) hn::StoreU(column, d, dst + (rotate270 ? c : width - 1 - c) * height + j);
    });
  }
}

// Turns an image 17 to 31 columns wide and at least 64 rows high by units of 64 rows and all
// the columns (the last unit moved back to end at the image's edge): TurnUnit32's transposes of
// the rows' 32-byte halves, each loaded under a mask of the row's bytes, and stores of the
// destination rows there are (note 14).
void Turn8Narrow32(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270) {
  const DTurn d;
  const hn::Half<DTurn> dh;
  using V = hn::Vec<DTurn>;
  const auto bytes = hn::FirstN(dh, width);
  const ptrdiff_t rowStep =
      rotate270 ? -static_cast<ptrdiff_t>(width) : static_cast<ptrdiff_t>(width);
  for (size_t bj = 0; bj < height; bj += 64) {
    const size_t j = std::min(bj, height - 64);
    const uint8_t* const first = src + (rotate270 ? height - 1 - j : j) * width;
    const auto row = [=](size_t k) KEL_LAMBDA_INLINE {
      return hn::MaskedLoad(bytes, dh, first + static_cast<ptrdiff_t>(k) * rowStep);
    };
    const auto rows = [=](size_t k)
                          KEL_LAMBDA_INLINE { return hn::Combine(d, row(k + 16), row(k)); };
    const auto out = [=](size_t c) KEL_LAMBDA_INLINE {
      return dst + (rotate270 ? c : width - 1 - c) * height + j;
    };
    Transpose16x16Twice(
        rows, [=](size_t k) KEL_LAMBDA_INLINE { return rows(k + 32); },
        [=](size_t c, V a, V b) KEL_LAMBDA_INLINE {
          hn::StoreU(V{_mm512_shuffle_i64x2(a.raw, b.raw, 0x88)}, d, out(c));
          if (c + 16 < width)
            hn::StoreU(V{_mm512_shuffle_i64x2(a.raw, b.raw, 0xDD)}, d, out(c + 16));
        });
  }
}

#if HWY_TARGET == HWY_AVX3_DL
// Sides of up to this many bytes go by byte gathers (note 15).
constexpr size_t kGatherRows = 5;

// Where each byte of `count` output vectors comes from: output m takes byte index[64 m + t] of
// input vector i where bit t of from[m][i] is set (the inputs are one vector of each short row,
// or the 64-byte vectors of a block of narrow rows).
struct ByteGathers {
  alignas(64) uint8_t index[kGatherRows * 64];
  __mmask64 from[kGatherRows][kGatherRows];
};

// Fills g for a relation given on 16-bit lanes of positions: place(p16) returns for the output
// bytes p16 = 64 m + t the 16-bit pairs (input << 8 | byte).
template <class Place>
HWY_INLINE void MakeByteGathers(size_t count, const Place& place, ByteGathers& g) {
  const __m512i lanes = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17,
                                         16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const auto bytes = [](__m512i a, __m512i b) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi16_epi8(a)),
                              _mm512_cvtepi16_epi8(b), 1);
  };
  for (size_t m = 0; m < count; ++m) {
    const __m512i base = _mm512_set1_epi16(static_cast<short>(64 * m));
    const __m512i low = place(_mm512_add_epi16(base, lanes));
    const __m512i high =
        place(_mm512_add_epi16(base, _mm512_add_epi16(lanes, _mm512_set1_epi16(32))));
    _mm512_store_si512(g.index + 64 * m, bytes(low, high));
    const __m512i inputs = bytes(_mm512_srli_epi16(low, 8), _mm512_srli_epi16(high, 8));
    for (size_t i = 0; i < count; ++i) {
      g.from[m][i] = _mm512_cmpeq_epi8_mask(inputs, _mm512_set1_epi8(static_cast<char>(i)));
    }
  }
}

// Output vector m of g: its bytes gathered from the count vectors at in + i * step, one byte
// permute each.
HWY_INLINE __m512i GatherBytes(const ByteGathers& g, size_t m, size_t count, const uint8_t* in,
                               ptrdiff_t step) {
  const __m512i index = _mm512_load_si512(g.index + 64 * m);
  __m512i out = _mm512_permutexvar_epi8(index, _mm512_loadu_si512(in));
  for (size_t i = 1; i < count; ++i) {
    out = _mm512_mask_permutexvar_epi8(out, g.from[m][i], index,
                                       _mm512_loadu_si512(in + static_cast<ptrdiff_t>(i) * step));
  }
  return out;
}

// Turns an image 6 to 16 rows high and at least 64 columns wide by units of 64 columns: a byte
// permute of each source row vector puts columns b, b + 4, b + 8, ... in its block b, so that
// after one Transpose16x16 each result holds four neighbouring columns, one a block, which a
// byte compress packs to the 4 x height contiguous bytes of their destination rows, stored by one
// masked store (note 15).
void Turn8ShortCompress(const uint8_t* src, uint8_t* dst, size_t width, size_t height,
                        bool rotate270) {
  const DTurn d;
  using V = hn::Vec<DTurn>;
  const size_t n = height;
  // Byte i of block b: column 4 i + b, or 4 i + 3 - b where destination rows fall (Rotate90).
  alignas(64) uint8_t order[64];
  for (size_t b = 0; b < 4; ++b) {
    for (size_t i = 0; i < 16; ++i)
      order[16 * b + i] = static_cast<uint8_t>(4 * i + (rotate270 ? b : 3 - b));
  }
  const __m512i columns = _mm512_load_si512(order);
  const uint64_t rows = FirstBytes(n);
  const __mmask64 keep = rows | rows << 16 | rows << 32 | rows << 48, group = FirstBytes(4 * n);
  const ptrdiff_t rowStep =
      rotate270 ? -static_cast<ptrdiff_t>(width) : static_cast<ptrdiff_t>(width);
  for (size_t bx = 0; bx < width; bx += 64) {
    const size_t x = std::min(bx, width - 64);
    const uint8_t* const first = src + (rotate270 ? height - 1 : 0) * width + x;
    uint8_t* const o0 = dst + (rotate270 ? x : width - 4 - x) * height;
    const ptrdiff_t groupStep =
        rotate270 ? static_cast<ptrdiff_t>(4 * n) : -static_cast<ptrdiff_t>(4 * n);
    const auto load = [=](size_t k) KEL_LAMBDA_INLINE {
      const __m512i row =
          _mm512_loadu_si512(first + static_cast<ptrdiff_t>(std::min(k, n - 1)) * rowStep);
      return V{_mm512_permutexvar_epi8(columns, row)};
    };
    Transpose16x16(d, load, [=](size_t c, V four) KEL_LAMBDA_INLINE {
      _mm512_mask_storeu_epi8(o0 + static_cast<ptrdiff_t>(c) * groupStep, group,
                              _mm512_maskz_compress_epi8(keep, four.raw));
    });
  }
}

// Turns an image 6 to 15 columns wide and at least 64 rows high by units of 64 rows (the last
// one moved back to end at the image's edge): a byte expand spreads four rows' bytes, loaded
// together, to the blocks of a vector, one Transpose16x16 follows, and a byte permute puts each
// destination row's 64 bytes in order (note 15).
void Turn8NarrowExpand(const uint8_t* src, uint8_t* dst, size_t width, size_t height,
                       bool rotate270) {
  const DTurn d;
  using V = hn::Vec<DTurn>;
  const size_t n = width;
  // Result c of the transpose holds in byte 16 b + k column c of the unit's row 4 k + b; byte t
  // of a destination row comes from the unit's row t (Rotate90) or 63 - t (Rotate270).
  alignas(64) uint8_t order[64];
  for (size_t t = 0; t < 64; ++t) {
    const size_t p = rotate270 ? 63 - t : t;
    order[t] = static_cast<uint8_t>(16 * (p % 4) + p / 4);
  }
  const __m512i rows = _mm512_load_si512(order);
  const uint64_t row = FirstBytes(n);
  const __mmask64 spread = row | row << 16 | row << 32 | row << 48, four = FirstBytes(4 * n);
  for (size_t bj = 0; bj < height; bj += 64) {
    const size_t j = std::min(bj, height - 64);
    const uint8_t* const block = src + (rotate270 ? height - 64 - j : j) * width;
    const auto load = [=](size_t k) KEL_LAMBDA_INLINE {
      return V{_mm512_maskz_expand_epi8(spread, _mm512_maskz_loadu_epi8(four, block + 4 * n * k))};
    };
    Transpose16x16(d, load, [=](size_t c, V column) KEL_LAMBDA_INLINE {
      if (c < n) {
        _mm512_storeu_si512(dst + (rotate270 ? c : n - 1 - c) * height + j,
                            _mm512_permutexvar_epi8(rows, column.raw));
      }
    });
  }
}

// Turns an image 2 to kGatherRows rows high and at least 64 columns wide by units of 64
// columns: the unit's destination is 64 x height contiguous bytes, whose height vectors each
// gather their bytes from the height source row vectors (note 15).
void Turn8ShortGathers(const uint8_t* src, uint8_t* dst, size_t width, size_t height,
                       bool rotate270) {
  const size_t n = height;
  ByteGathers g;
  // Destination byte p of a unit: column p / n (from the unit's right end for Rotate90) of
  // RowOf row p % n. p / n by a 16-bit multiply, exact for p < 64 n.
  const __m512i magic = _mm512_set1_epi16(static_cast<short>((65536 + n - 1) / n));
  const __m512i rows = _mm512_set1_epi16(static_cast<short>(n));
  const __m512i last = _mm512_set1_epi16(63);
  MakeByteGathers(
      n,
      [&](__m512i p) {
        const __m512i c = _mm512_mulhi_epu16(p, magic);
        const __m512i k = _mm512_sub_epi16(p, _mm512_mullo_epi16(c, rows));
        return _mm512_or_si512(_mm512_slli_epi16(k, 8), rotate270 ? c : _mm512_sub_epi16(last, c));
      },
      g);
  const ptrdiff_t rowStep =
      rotate270 ? -static_cast<ptrdiff_t>(width) : static_cast<ptrdiff_t>(width);
  for (size_t bx = 0; bx < width; bx += 64) {
    const size_t x = std::min(bx, width - 64);
    const uint8_t* const first = src + (rotate270 ? height - 1 : 0) * width + x;
    uint8_t* const o = dst + (rotate270 ? x : width - 64 - x) * height;
    for (size_t m = 0; m < n; ++m) {
      _mm512_storeu_si512(o + 64 * m, GatherBytes(g, m, n, first, rowStep));
    }
  }
}

// Turns an image 2 to kGatherRows columns wide and at least 64 rows high by units of 64 rows:
// the unit's source is 64 x width contiguous bytes, and each destination row's 64 bytes gather
// from its width vectors (note 15).
void Turn8NarrowGathers(const uint8_t* src, uint8_t* dst, size_t width, size_t height,
                        bool rotate270) {
  const size_t n = width;
  ByteGathers g;
  // Byte t of destination row c of a unit: byte r n + c of the unit's source, r = t for
  // Rotate90 (rows in rising order), 63 - t for Rotate270.
  const __m512i columns = _mm512_set1_epi16(static_cast<short>(n));
  const __m512i last = _mm512_set1_epi16(63), low6 = _mm512_set1_epi16(63);
  MakeByteGathers(
      n,
      [&](__m512i p) {
        const __m512i c = _mm512_srli_epi16(p, 6), t = _mm512_and_si512(p, low6);
        const __m512i r = rotate270 ? _mm512_sub_epi16(last, t) : t;
        const __m512i q = _mm512_add_epi16(_mm512_mullo_epi16(r, columns), c);
        return _mm512_or_si512(_mm512_slli_epi16(_mm512_srli_epi16(q, 6), 8),
                               _mm512_and_si512(q, low6));
      },
      g);
  for (size_t bj = 0; bj < height; bj += 64) {
    const size_t j = std::min(bj, height - 64);
    const uint8_t* const block = src + (rotate270 ? height - 64 - j : j) * width;
    for (size_t c = 0; c < n; ++c) {
      _mm512_storeu_si512(dst + (rotate270 ? c : n - 1 - c) * height + j,
                          GatherBytes(g, c, n, block, 64));
    }
  }
}
#endif
#else
constexpr size_t kInPlaceUnitX = 16;
#endif

// Turns by units of kUnitX (kInPlaceUnitX, or 16 where that is 32) source columns by L source
// rows, read in place and written in place, in tiles of 128 source columns by 64 rows; the last
// unit of each row and column of units is moved back to end at the image's edge, so that it
// overlaps the one before and writes some destination bytes twice, with the same values (note
// 10). Needs width >= kUnitX and height >= L.
template <size_t kUnitX>
void Turn8InPlace(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270) {
  constexpr size_t L = hn::MaxLanes(DTurn()), kTileX = 128, kTileJ = 64;
  static_assert(kTileJ % L == 0 && kTileX % kUnitX == 0, "whole units");
  const DTurn d;
  const ptrdiff_t rowStep =
      rotate270 ? -static_cast<ptrdiff_t>(width) : static_cast<ptrdiff_t>(width);
  const ptrdiff_t columnStep =
      rotate270 ? static_cast<ptrdiff_t>(height) : -static_cast<ptrdiff_t>(height);
  const ptrdiff_t w = static_cast<ptrdiff_t>(width), h = static_cast<ptrdiff_t>(height);
  const ptrdiff_t ux = static_cast<ptrdiff_t>(kUnitX), uj = static_cast<ptrdiff_t>(L);
  const ptrdiff_t xl = w - ux, jl = h - uj;
  // The grid of tiles starts where the source rows' lines start, and where the destination
  // rows' do when all of them start at the same place in a line.
  const ptrdiff_t xg = (64 - reinterpret_cast<uintptr_t>(src) % 64) % 64;
  const ptrdiff_t jg = height % 64 == 0 ? (64 - reinterpret_cast<uintptr_t>(dst) % 64) % 64 : 0;
  const ptrdiff_t tx = static_cast<ptrdiff_t>(kTileX), tj = static_cast<ptrdiff_t>(kTileJ);
  for (ptrdiff_t xt = xg == 0 ? 0 : xg - tx; xt < w; xt += tx) {
    const ptrdiff_t xEnd = std::min(xt + tx, w);
    for (ptrdiff_t jt = jg == 0 ? 0 : jg - tj; jt < h; jt += tj) {
      const ptrdiff_t jEnd = std::min(jt + tj, h);
      for (ptrdiff_t x0 = xt; x0 < xEnd; x0 += ux) {
        if (x0 + ux <= 0) continue;
        const size_t x = static_cast<size_t>(std::max<ptrdiff_t>(0, std::min(x0, xl)));
        uint8_t* const out = dst + (rotate270 ? x : width - 1 - x) * height;
        for (ptrdiff_t j0 = jt; j0 < jEnd; j0 += uj) {
          if (j0 + uj <= 0) continue;
          const size_t j = static_cast<size_t>(std::max<ptrdiff_t>(0, std::min(j0, jl)));
          const uint8_t* const first = src + (rotate270 ? height - 1 - j : j) * width + x;
          uint8_t* const o0 = out + j;
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
          if constexpr (kUnitX == 32) {
            TurnUnit32(first, rowStep, o0, columnStep);
            continue;
          }
#endif
          const auto load = [=](size_t k) KEL_LAMBDA_INLINE {
            return LoadBlocks16(d, first + static_cast<ptrdiff_t>(k) * rowStep, 16 * rowStep);
          };
          const auto store = [=](size_t c, hn::Vec<DTurn> column) KEL_LAMBDA_INLINE {
            hn::StoreU(column, d, o0 + static_cast<ptrdiff_t>(c) * columnStep);
          };
          Transpose16x16(d, load, store);
        }
      }
    }
  }
}

// Turns an image fewer than L rows high or fewer than kInPlaceUnitX columns wide (on AVX-512
// those of fewer than 64 rows and columns, and those 16 to 31 columns wide whose destination rows
// are a multiple of 2048 bytes apart; the others go by notes 14 and 15) by units of 16 rows and
// one vector's bytes (16 x 16 blocks where the image is narrower than a vector) read
// and written in place; where a side is as long as a unit, the last unit along it moves back to
// end at the image's edge and overlaps the one before (note 13).
void Turn8Small(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270) {
  if (height == 1 || width == 1) {  // a copy, or a reversed one
    if (rotate270 == (height == 1)) {
      std::memcpy(dst, src, width * height);
    } else {
      MirrorPixels(src, dst, width * height, 1, 1, false);
    }
    return;
  }
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
#if HWY_TARGET == HWY_AVX3_DL
  if (height <= kGatherRows && width >= 64) {
    return Turn8ShortGathers(src, dst, width, height, rotate270);
  }
  if (height <= 16 && width >= 64) {
    return Turn8ShortCompress(src, dst, width, height, rotate270);
  }
  if (width <= kGatherRows && height >= 64) {
    return Turn8NarrowGathers(src, dst, width, height, rotate270);
  }
  if (width < 16 && height >= 64) {
    return Turn8NarrowExpand(src, dst, width, height, rotate270);
  }
#endif
  if (height < 64 && width >= 64) return Turn8Short(src, dst, width, height, rotate270);
  if (width < 16 && height >= 64) return Turn8Narrow(src, dst, width, height, rotate270);
#endif
  constexpr size_t L = hn::MaxLanes(DTurn());
  const uint8_t* const srcEnd = src + width * height;
  uint8_t* const dstEnd = dst + width * height;
  const ptrdiff_t rowStep =
      rotate270 ? -static_cast<ptrdiff_t>(width) : static_cast<ptrdiff_t>(width);
  const ptrdiff_t columnStep =
      rotate270 ? static_cast<ptrdiff_t>(height) : -static_cast<ptrdiff_t>(height);
  const size_t nj = std::min<size_t>(16, height), jLast = height - nj;
  // The columns of a unit fewer than 16 rows high, and their destination rows in rising order.
  alignas(64) uint8_t columns[L * 16];
  // Turns the nx columns from x (nx <= the lanes of dv) of the 16 rows from j.
  const auto unit = [&](auto dv, size_t nx, size_t x, size_t j) KEL_LAMBDA_INLINE {
    using V = hn::Vec<decltype(dv)>;
    const uint8_t* const first = src + (rotate270 ? height - 1 - j : j) * width + x;
    const auto load = [&](size_t k) KEL_LAMBDA_INLINE {
      const uint8_t* const p = first + static_cast<ptrdiff_t>(std::min(k, nj - 1)) * rowStep;
      if (width >= 16 || srcEnd - p >= 16) return hn::LoadU(dv, p);
      alignas(16) uint8_t row[16] = {};
      std::memcpy(row, p, width);
      return hn::LoadU(dv, row);  // dv has 16 lanes where rows are that short
    };
    uint8_t* const o0 = dst + (rotate270 ? x : width - 1 - x) * height + j;
    const ptrdiff_t blockStep = 16 * columnStep;
    if (height >= 16) {
      Transpose16x16(dv, load, [&](size_t c, V column) KEL_LAMBDA_INLINE {
        if (c < nx)
          StoreBlocks16(dv, column, o0 + static_cast<ptrdiff_t>(c) * columnStep, blockStep);
      });
      return;
    }
    // Each store writes past its row what the next ones overwrite; the last ones of the image
    // keep to it.
    Transpose16x16(dv, load, [&](size_t c, V column) KEL_LAMBDA_INLINE {
      StoreBlocks16(dv, column, columns + c * 16, 256);
    });
    for (size_t k = 0; k < nx; ++k) {
      const size_t c = rotate270 ? k : nx - 1 - k;
      uint8_t* const o = o0 + static_cast<ptrdiff_t>(c) * columnStep;
      if (dstEnd - o >= 16) {
        hn::StoreU(hn::Load(D8(), columns + c * 16), D8(), o);
      } else {
        std::memcpy(o, columns + c * 16, height);
      }
    }
  };
  // Units in rising destination order where destination rows are short (Rotate90 takes the
  // source columns from the right).
  const auto units = [&](auto dv, size_t nx) KEL_LAMBDA_INLINE {
    const size_t xLast = width - nx;
    for (size_t bx = 0; bx < width; bx += nx) {
      const size_t x = rotate270 ? std::min(bx, xLast) : xLast - std::min(bx, xLast);
      for (size_t j = 0; j < height; j += 16) unit(dv, nx, x, std::min(j, jLast));
    }
  };
  if (L > 16 && width >= L) {
    units(DTurn(), L);
  } else {
    units(D8(), std::min<size_t>(16, width));
  }
}

void Turn8(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270,
           bool stream) {
  constexpr size_t L = hn::MaxLanes(DTurn());
  // Rows a multiple of 2048 bytes apart, in the source or the destination, put the rows of a
  // unit in one or two sets of the first-level cache (note 10).
  // Images narrower than a unit of 32 columns take units of 16 (note 13).
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
  if (!stream && width > 16 && width < 32 && height >= L && height % 2048 != 0) {
    return Turn8Narrow32(src, dst, width, height, rotate270);
  }
#endif
  if (!stream && width >= 16 && width < kInPlaceUnitX && height >= L && height % 2048 != 0) {
    Turn8InPlace<16>(src, dst, width, height, rotate270);
  } else if (!stream && (width < kInPlaceUnitX || height < L)) {
    Turn8Small(src, dst, width, height, rotate270);
  } else if (!stream && width % 2048 != 0 && height % 2048 != 0) {
    Turn8InPlace<kInPlaceUnitX>(src, dst, width, height, rotate270);
  } else if (stream) {
    Turn8Tiles<true>(src, dst, width, height, rotate270);
  } else {
    Turn8Tiles<false>(src, dst, width, height, rotate270);
  }
}
#else
void Turn8(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270,
           bool /*stream*/) {
  TurnRange<1>(src, dst, width, height, rotate270, 0, width, 0, height);
}
#endif

#if HWY_TARGET != HWY_SCALAR
// Transposes 4 x 4 pixels of 3 bytes: row(k) points at 4 pixels of row k (16 bytes are
// read), and store(c, column) receives the 4 pixels of column c in the first 12 bytes of a
// vector. Each row's 12 bytes are spread to four 32-bit lanes, the lanes transposed by two
// rounds of interleaving rows i and i+2 (as in Transpose16x16), and each result packed back
// to 12 bytes.
template <class Row, class Store>
HWY_INLINE void Transpose4x4Pixels24(const Row& row, const Store& store) {
  const D8 d;
  const hn::Repartition<uint32_t, D8> d32;
  using V32 = hn::Vec<decltype(d32)>;
  alignas(16) static constexpr uint8_t kSpread[16] = {0, 1, 2, 2, 3, 4,  5,  5,
                                                      6, 7, 8, 8, 9, 10, 11, 11};
  alignas(16) static constexpr uint8_t kPack[16] = {0,  1,  2,  4,  5,  6,  8,  9,
                                                    10, 12, 13, 14, 15, 15, 15, 15};
  const V8 spread = hn::Load(d, kSpread), pack = hn::Load(d, kPack);
  const auto spreadRow = [&](size_t k) KEL_LAMBDA_INLINE {
    return hn::BitCast(d32, hn::TableLookupBytes(hn::LoadU(d, row(k)), spread));
  };
  V32 v0 = spreadRow(0), v1 = spreadRow(1), v2 = spreadRow(2), v3 = spreadRow(3);
  for (int round = 0; round < 2; ++round) {
    const V32 t0 = hn::InterleaveLower(d32, v0, v2), t1 = hn::InterleaveUpper(d32, v0, v2);
    const V32 t2 = hn::InterleaveLower(d32, v1, v3), t3 = hn::InterleaveUpper(d32, v1, v3);
    v0 = t0, v1 = t1, v2 = t2, v3 = t3;
  }
  store(0, hn::TableLookupBytes(hn::BitCast(d, v0), pack));
  store(1, hn::TableLookupBytes(hn::BitCast(d, v1), pack));
  store(2, hn::TableLookupBytes(hn::BitCast(d, v2), pack));
  store(3, hn::TableLookupBytes(hn::BitCast(d, v3), pack));
}

// Turns the pixels of the source columns [xa, xb) and destination columns [ja, jb) by 4 x 4
// blocks read and written in place. A block loads 16 bytes from its first pixel, 4 past its
// 12, so blocks stop 2 pixels before the row's end; the rest goes pixel by pixel.
void Blocks24(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270,
              size_t xa, size_t xb, size_t ja, size_t jb) {
  const size_t xSafe = std::min(xb, width >= 2 ? width - 2 : 0);
  const size_t xv = xSafe > xa ? xa + (xSafe - xa) / 4 * 4 : xa;
  const size_t jv = ja + (jb - ja) / 4 * 4;
  for (size_t x0 = xa; x0 < xv; x0 += 4) {
    for (size_t j0 = ja; j0 < jv; j0 += 4) {
      const auto row = [&](size_t k) KEL_LAMBDA_INLINE {
        const size_t y = rotate270 ? height - 1 - (j0 + k) : j0 + k;
        return src + (y * width + x0) * 3;
      };
      const auto store = [&](size_t c, V8 column) KEL_LAMBDA_INLINE {
        alignas(16) uint8_t packed[16];
        hn::Store(column, D8(), packed);
        const size_t i = rotate270 ? x0 + c : width - 1 - (x0 + c);
        std::memcpy(dst + (i * height + j0) * 3, packed, 12);
      };
      Transpose4x4Pixels24(row, store);
    }
  }
  TurnRange<3>(src, dst, width, height, rotate270, xv, xb, ja, jb);
  TurnRange<3>(src, dst, width, height, rotate270, xa, xv, jv, jb);
}

// The same as Transpose4x4Pixels24 for each 16-byte block of vectors of d: load(k) gives row
// k of every block's 4 x 4 pixels, and store(c, column) receives column c of all blocks, the
// 12 bytes of each block one after the other at the start of the vector (by a 32-bit lane
// permute where a vector has more than one block).
template <class D, class Load, class Store>
HWY_INLINE void Transpose4x4Pixels24Blocks(D d, const Load& load, const Store& store) {
  const hn::Repartition<uint32_t, D> d32;
  using V32 = hn::Vec<decltype(d32)>;
  alignas(16) static constexpr uint8_t kSpread[16] = {0, 1, 2, 2, 3, 4,  5,  5,
                                                      6, 7, 8, 8, 9, 10, 11, 11};
  alignas(16) static constexpr uint8_t kPack[16] = {0,  1,  2,  4,  5,  6,  8,  9,
                                                    10, 12, 13, 14, 15, 15, 15, 15};
  // The 32-bit lanes that hold pixels, for four blocks and for two.
  alignas(64) static constexpr uint32_t kCompact4[16] = {0,  1,  2,  4,  5,  6,  8,  9,
                                                         10, 12, 13, 14, 15, 15, 15, 15};
  alignas(32) static constexpr uint32_t kCompact2[8] = {0, 1, 2, 4, 5, 6, 7, 7};
  const hn::Vec<D> spread = hn::LoadDup128(d, kSpread), pack = hn::LoadDup128(d, kPack);
  const auto spreadRow = [&](size_t k) KEL_LAMBDA_INLINE {
    return hn::BitCast(d32, hn::TableLookupBytes(load(k), spread));
  };
  V32 v0 = spreadRow(0), v1 = spreadRow(1), v2 = spreadRow(2), v3 = spreadRow(3);
  for (int round = 0; round < 2; ++round) {
    const V32 t0 = hn::InterleaveLower(d32, v0, v2), t1 = hn::InterleaveUpper(d32, v0, v2);
    const V32 t2 = hn::InterleaveLower(d32, v1, v3), t3 = hn::InterleaveUpper(d32, v1, v3);
    v0 = t0, v1 = t1, v2 = t2, v3 = t3;
  }
  const auto packed = [&](V32 v) KEL_LAMBDA_INLINE {
    const hn::Vec<D> bytes = hn::TableLookupBytes(hn::BitCast(d, v), pack);
    if constexpr (hn::MaxLanes(D()) == 16) {
      return bytes;
    } else {
      const auto compact =
          hn::SetTableIndices(d32, hn::MaxLanes(D()) == 64 ? kCompact4 : kCompact2);
      return hn::BitCast(d, hn::TableLookupLanes(hn::BitCast(d32, bytes), compact));
    }
  };
  store(0, packed(v0)), store(1, packed(v1)), store(2, packed(v2)), store(3, packed(v3));
}

// Copies kBytes (a multiple of 16) from s to o, which starts on 16 bytes: the whole cache
// lines streamed, the 16-byte pieces before and after them stored plainly (note 7).
template <size_t kBytes>
HWY_INLINE void StreamRow(const uint8_t* HWY_RESTRICT s, uint8_t* HWY_RESTRICT o) {
  const D8 d;
  const size_t head = std::min(kBytes, (64 - reinterpret_cast<uintptr_t>(o) % 64) % 64);
  size_t k = 0;
  for (; k < head; k += 16) hn::StoreU(hn::LoadU(d, s + k), d, o + k);
  for (; k + 64 <= kBytes; k += 64) StreamLine(s + k, o + k);
  for (; k < kBytes; k += 16) hn::StoreU(hn::LoadU(d, s + k), d, o + k);
}

// Streams the kBytes (a multiple of 64) from s to o, which starts r bytes (a multiple of 16,
// not 0) past a cache line: the whole lines go straight out; the 64 - r bytes before them
// complete the line whose first r bytes the tile before left in line (carryIn) and that
// line is streamed whole, or else are stored plainly; the r bytes after them are kept in
// line for the next tile (carryOut) or else stored plainly (note 7).
template <size_t kBytes>
HWY_INLINE void StreamRowCarried(const uint8_t* HWY_RESTRICT s, uint8_t* HWY_RESTRICT o, size_t r,
                                 uint8_t* HWY_RESTRICT line, bool carryIn, bool carryOut) {
  const D8 d;
  const size_t head = 64 - r;
  if (carryIn) {
    for (size_t k = 0; k < head; k += 16) hn::Store(hn::LoadU(d, s + k), d, line + r + k);
    uint8_t* const start = o - r;
    for (size_t k = 0; k < 64; k += 16) hn::Stream(hn::Load(d, line + k), d, start + k);
  } else {
    for (size_t k = 0; k < head; k += 16) hn::StoreU(hn::LoadU(d, s + k), d, o + k);
  }
  size_t k = head;
  for (; k + 64 <= kBytes; k += 64) StreamLine(s + k, o + k);
  if (carryOut) {
    for (size_t t = 0; k < kBytes; k += 16, t += 16) hn::Store(hn::LoadU(d, s + k), d, line + t);
  } else {
    for (; k < kBytes; k += 16) hn::StoreU(hn::LoadU(d, s + k), d, o + k);
  }
}

// Tiles of 128 source columns (64 without kStream) by 64 rows, by squares of 512 x 512
// (note 5): a transpose turns 4 source columns of 4 rows per 16-byte block, so a store puts
// 12 bytes a block of one destination row into the second block; each destination row of a
// tile is then copied out whole (streamed from StreamBytes() on, note 7). The next tile's
// rows are prefetched meanwhile (note 9).
template <bool kStream>
void Turn24Tiles(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270) {
  constexpr size_t kTileX = kStream ? 128 : 64, kTileJ = 64, kInRow = 3 * kTileX, kRow = 3 * kTileJ;
  const DTurn d;
  constexpr size_t L = hn::MaxLanes(DTurn()), kRows = 4 * (L / 16);
  constexpr size_t kAhead = kTileJ * 4 / kTileX;
  // Spare bytes after each block: the last transposes of a row read 16 bytes for their 12
  // and write a whole vector for the 12 bytes of each of its blocks.
  constexpr size_t kOutRow = kRow + 64;
  // After out, with kStream, the first bytes of the last, partly written line of each
  // destination row of the tile before, kept for the next tile down the same column (note 7).
  alignas(64) uint8_t in[kTileJ * kInRow + 16], out[kTileX * kOutRow + (kStream ? kTileX * 64 : 0)];
  uint8_t* const carry = out + kTileX * kOutRow;
  std::memset(in, 0, sizeof in);  // rows past a short tile's end are turned, never stored
  const ptrdiff_t rowStep =
      rotate270 ? -static_cast<ptrdiff_t>(3 * width) : static_cast<ptrdiff_t>(3 * width);
  const auto sourceRow = [&](size_t j) {
    return src + (rotate270 ? height - 1 - j : j) * width * 3;
  };
  // Turns the tile of the source columns [xt, xt + tx) (tx a multiple of 4, at most kTileX)
  // and the destination columns [jt, jt + n), n <= 64, and prefetches the aheadRows (0 or a
  // multiple of kAhead) rows of kInRow bytes at ahead, rowStep apart: kAhead of them before
  // each column group.
  const auto tile = [&](size_t xt, size_t tx, size_t jt, size_t n, const uint8_t* ahead,
                        size_t aheadRows, bool carryIn, bool carryOut) {
    const uint8_t* const first = sourceRow(jt) + xt * 3;
    for (size_t k = 0; k < n; ++k) {
      const uint8_t* row = first + static_cast<ptrdiff_t>(k) * rowStep;
      if (tx == kTileX) {
        CopyRow<kInRow>(row, in + k * kInRow);
      } else {
        std::memcpy(in + k * kInRow, row, 3 * tx);
      }
    }
    // Stores to a destination row go left to right, each overwriting the spare bytes of the
    // one before.
    const auto turn = [&](size_t bands) KEL_LAMBDA_INLINE {
      size_t fetched = 0;
      for (size_t cx = 0; cx < tx; cx += 4) {
        if (fetched < aheadRows) {
          PrefetchRows<kAhead, kInRow>(ahead + static_cast<ptrdiff_t>(fetched) * rowStep, rowStep);
          fetched += kAhead;
        }
        for (size_t jb = 0; jb < bands; jb += kRows) {
          const uint8_t* first = in + jb * kInRow + cx * 3;
          Transpose4x4Pixels24Blocks(
              d,
              [&](size_t k) KEL_LAMBDA_INLINE {
                return LoadBlocks16(d, first + k * kInRow, static_cast<ptrdiff_t>(4 * kInRow));
              },
              [&](size_t c, hn::Vec<DTurn> column)
                  KEL_LAMBDA_INLINE { hn::StoreU(column, d, out + (cx + c) * kOutRow + jb * 3); });
        }
      }
    };
    // A whole tile with a constant count, which the compiler unrolls.
    if (n == kTileJ) {
      turn(kTileJ);
    } else {
      turn(n);
    }
    for (size_t c = 0; c < tx; ++c) {
      const size_t i = rotate270 ? xt + c : width - 1 - (xt + c);
      uint8_t* o = dst + (i * height + jt) * 3;
      const size_t r = reinterpret_cast<uintptr_t>(o) % 64;
      if (kStream && n == kTileJ && r % 16 == 0 && r != 0) {
        StreamRowCarried<kRow>(out + c * kOutRow, o, r, carry + c * 64, carryIn, carryOut);
      } else if (kStream && n == kTileJ && r % 16 == 0) {
        StreamRow<kRow>(out + c * kOutRow, o);
      } else {
        std::memcpy(o, out + c * kOutRow, 3 * n);
      }
    }
  };
  // Tiles start at the first destination column of row 0 on a cache line (3 * 43 = 129 = 1
  // modulo 64), so that their rows' 192 bytes are whole lines where rows are so aligned; the
  // columns before it go by short tiles. Whole tiles start at the first source column x0 on
  // a cache line, so that where rows are whole lines apart no two tiles share a line; before
  // x0 and after the last whole tile, columns of narrower tiles (multiples of 4).
  const size_t j0 = std::min(height, (64 - reinterpret_cast<uintptr_t>(dst) % 64) % 64 * 43 % 64);
  const size_t ht = height - j0;
  const size_t x0 = std::min(width, (64 - reinterpret_cast<uintptr_t>(src) % 64) % 64 * 43 % 64);
  const size_t xa = x0 % 4, wt = (width - x0) / kTileX * kTileX;
  const size_t xb = x0 + wt + (width - x0 - wt) / 4 * 4;
  // Calls turn(xt, tx) for each column of tiles: the narrow ones, then the whole ones.
  const auto forEachColumn = [&](const auto& turn) {
    if (x0 > xa) turn(xa, x0 - xa);
    if (xb > x0 + wt) turn(x0 + wt, xb - x0 - wt);
    for (size_t xt = x0; xt < x0 + wt; xt += kTileX) turn(xt, kTileX);
  };
  if (j0 != 0) {
    forEachColumn([&](size_t xt, size_t tx) { tile(xt, tx, 0, j0, src, 0, false, false); });
  }
  // Whether the tile before kept its rows' last pieces for this one: it was a whole tile just
  // above it in the same column, and so is this one.
  bool carried = false;
  ForEachTileAndNext<kTileX, kTileJ>(
      wt, ht, 512, 512, [&](size_t xt, size_t jt, const TileAt* next) {
        const uint8_t* const ahead = next ? sourceRow(j0 + next->j) + (x0 + next->x) * 3 : src;
        const size_t aheadRows = next ? std::min(kTileJ, ht - next->j) / kAhead * kAhead : 0;
        const bool carryOut =
            kStream && next && next->x == xt && next->j == jt + kTileJ && ht - next->j >= kTileJ;
        tile(x0 + xt, kTileX, j0 + jt, std::min(kTileJ, ht - jt), ahead, aheadRows, carried,
             carryOut);
        carried = carryOut;
      });
  // The narrow columns of tiles, without prefetches.
  for (size_t jt = 0; jt < ht; jt += kTileJ) {
    const size_t n = std::min(kTileJ, ht - jt);
    if (x0 > xa) tile(xa, x0 - xa, j0 + jt, n, src, 0, false, false);
    if (xb > x0 + wt) tile(x0 + wt, xb - x0 - wt, j0 + jt, n, src, 0, false, false);
  }
  if (kStream) hwy::FlushStream();
  Blocks24(src, dst, width, height, rotate270, 0, xa, 0, height);
  Blocks24(src, dst, width, height, rotate270, xb, width, 0, height);
}

#if HWY_TARGET == HWY_AVX3_DL
// The indices of the 16 x 16 pixel transpose's two-vector permutes (note 11): for each of its
// four rounds those of the lower and of the upper interleave, which take element e of the result
// from element e / 2 of the first vector (even e) or of the second (odd e), of its lower or its
// upper 8. Round 1 (bytes) takes pixels of 3 bytes to 32-bit lanes, rounds 2 and 3 move 32-bit
// lanes, round 4 (bytes) packs the pixels back to 3 bytes.
struct PixelPermutes24 {
  alignas(64) uint8_t spreadLower[64], spreadUpper[64], packLower[64], packUpper[64];
  alignas(64) uint32_t lower[16], upper[16];
};

constexpr PixelPermutes24 MakePixelPermutes24() {
  PixelPermutes24 p{};
  for (unsigned e = 0; e < 16; ++e) {
    const unsigned from = e % 2 == 0 ? 0 : 64, m = e / 2;
    for (unsigned q = 0; q < 4; ++q) {
      const unsigned byte = q < 3 ? q : 2;
      p.spreadLower[4 * e + q] = static_cast<uint8_t>(from + 3 * m + byte);
      p.spreadUpper[4 * e + q] = static_cast<uint8_t>(from + 3 * (8 + m) + byte);
    }
    for (unsigned q = 0; q < 3; ++q) {
      p.packLower[3 * e + q] = static_cast<uint8_t>(from + 4 * m + q);
      p.packUpper[3 * e + q] = static_cast<uint8_t>(from + 4 * (8 + m) + q);
    }
    p.lower[e] = (e % 2 == 0 ? 0 : 16) + m;
    p.upper[e] = (e % 2 == 0 ? 0 : 16) + 8 + m;
  }
  return p;
}

constexpr PixelPermutes24 kPixelPermutes24 = MakePixelPermutes24();

// Turns the block of nr <= 16 source rows (in RowOf order, the first at in, rowStep bytes
// apart) by nc <= 16 source columns to the destination rows out + c * columnStep (c < nc),
// 3 * nr bytes each: loads and stores masked to the block's bytes, missing rows zero. After
// round r the vectors' numbers and their elements' hold the (row, column) address rotated by r
// bits, so after four vector c holds column c (note 11).
template <bool kWhole>
HWY_INLINE void TurnPixelBlock24(const uint8_t* in, ptrdiff_t rowStep, uint8_t* out,
                                 ptrdiff_t columnStep, size_t nr, size_t nc) {
  const __m512i sl = _mm512_load_si512(kPixelPermutes24.spreadLower);
  const __m512i su = _mm512_load_si512(kPixelPermutes24.spreadUpper);
  const __m512i pl = _mm512_load_si512(kPixelPermutes24.packLower);
  const __m512i pu = _mm512_load_si512(kPixelPermutes24.packUpper);
  const __m512i il = _mm512_load_si512(kPixelPermutes24.lower);
  const __m512i iu = _mm512_load_si512(kPixelPermutes24.upper);
  const __mmask64 loadMask = kWhole ? __mmask64{0xFFFFFFFFFFFF} : (__mmask64{1} << (3 * nc)) - 1;
  const __mmask64 storeMask = kWhole ? __mmask64{0xFFFFFFFFFFFF} : (__mmask64{1} << (3 * nr)) - 1;
  const auto load = [&](size_t k) KEL_LAMBDA_INLINE {
    if (!kWhole && k >= nr) return _mm512_setzero_si512();
    return _mm512_maskz_loadu_epi8(loadMask, in + static_cast<ptrdiff_t>(k) * rowStep);
  };
  __m512i r0 = load(0), r1 = load(1), r2 = load(2), r3 = load(3), r4 = load(4), r5 = load(5);
  __m512i r6 = load(6), r7 = load(7), r8 = load(8), r9 = load(9), r10 = load(10), r11 = load(11);
  __m512i r12 = load(12), r13 = load(13), r14 = load(14), r15 = load(15);
  const auto round = [&](const auto& lo, const auto& hi) KEL_LAMBDA_INLINE {
    __m512i t0 = lo(r0, r8), t1 = hi(r0, r8), t2 = lo(r1, r9), t3 = hi(r1, r9);
    __m512i t4 = lo(r2, r10), t5 = hi(r2, r10), t6 = lo(r3, r11), t7 = hi(r3, r11);
    __m512i t8 = lo(r4, r12), t9 = hi(r4, r12), t10 = lo(r5, r13), t11 = hi(r5, r13);
    __m512i t12 = lo(r6, r14), t13 = hi(r6, r14), t14 = lo(r7, r15), t15 = hi(r7, r15);
    r0 = t0, r1 = t1, r2 = t2, r3 = t3, r4 = t4, r5 = t5, r6 = t6, r7 = t7;
    r8 = t8, r9 = t9, r10 = t10, r11 = t11, r12 = t12, r13 = t13, r14 = t14, r15 = t15;
  };
  const auto bytes = [](__m512i index) {
    return [=](__m512i a, __m512i b)
               KEL_LAMBDA_INLINE { return _mm512_permutex2var_epi8(a, index, b); };
  };
  const auto lanes = [](__m512i index) {
    return [=](__m512i a, __m512i b)
               KEL_LAMBDA_INLINE { return _mm512_permutex2var_epi32(a, index, b); };
  };
  round(bytes(sl), bytes(su));
  round(lanes(il), lanes(iu));
  round(lanes(il), lanes(iu));
  round(bytes(pl), bytes(pu));
  const auto store = [&](size_t c, __m512i v) KEL_LAMBDA_INLINE {
    if (kWhole || c < nc) {
      _mm512_mask_storeu_epi8(out + static_cast<ptrdiff_t>(c) * columnStep, storeMask, v);
    }
  };
  store(0, r0), store(1, r1), store(2, r2), store(3, r3), store(4, r4), store(5, r5);
  store(6, r6), store(7, r7), store(8, r8), store(9, r9), store(10, r10), store(11, r11);
  store(12, r12), store(13, r13), store(14, r14), store(15, r15);
}

// Turns an image that stays in the caches by 16 x 16 pixel blocks read straight from the source
// rows and written straight to the destination rows, in tiles of 64 x 64 pixels, each by rows
// of blocks; the blocks at the right and bottom edges are partial (note 11).
void Turn24Vbmi(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270) {
  constexpr size_t kTileX = 64, kTileJ = 64;
  const ptrdiff_t rowStep =
      rotate270 ? -static_cast<ptrdiff_t>(3 * width) : static_cast<ptrdiff_t>(3 * width);
  const ptrdiff_t columnStep =
      rotate270 ? static_cast<ptrdiff_t>(3 * height) : -static_cast<ptrdiff_t>(3 * height);
  const auto sourceRow = [&](size_t j) {
    return src + (rotate270 ? height - 1 - j : j) * width * 3;
  };
  uint8_t* const row0 = dst + (rotate270 ? 0 : width - 1) * height * 3;
  for (size_t xt = 0; xt < width; xt += kTileX) {
    const size_t xe = std::min(width, xt + kTileX);
    for (size_t jt = 0; jt < height; jt += kTileJ) {
      const size_t je = std::min(height, jt + kTileJ);
      for (size_t j = jt; j < je; j += 16) {
        const size_t nr = std::min<size_t>(16, je - j);
        for (size_t x = xt; x < xe; x += 16) {
          const size_t nc = std::min<size_t>(16, xe - x);
          uint8_t* const out = row0 + static_cast<ptrdiff_t>(x) * columnStep;
          const uint8_t* in = sourceRow(j) + 3 * x;
          if (nr == 16 && nc == 16) {
            TurnPixelBlock24<true>(in, rowStep, out + 3 * j, columnStep, 16, 16);
          } else {
            TurnPixelBlock24<false>(in, rowStep, out + 3 * j, columnStep, nr, nc);
          }
        }
      }
    }
  }
}
#endif

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
// Turns the 8 x 8 pixels of 8 source rows (in RowOf order, the first at in, rowStep bytes apart)
// to the 8 destination rows out + c * columnStep, 24 bytes each. Each row is one load of 32
// bytes from 4 bytes before in, so that each 16-byte half holds 4 whole pixels (with kMasked
// a load of those 24 bytes only, for blocks whose rows end within the 4 bytes after them), and
// each destination row one masked store of 24 bytes.
template <bool kMasked>
HWY_INLINE void TurnPixelBlock24Avx2(const uint8_t* in, ptrdiff_t rowStep, uint8_t* out,
                                     ptrdiff_t columnStep) {
#if HWY_TARGET == HWY_AVX3
  constexpr __mmask8 kMask = 0x7E;  // the 32-bit lanes 1 to 6: the block row's 24 bytes
#else
  const __m256i mask = _mm256_setr_epi32(0, -1, -1, -1, -1, -1, -1, 0);
#endif
  const __m256i spread = _mm256_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1,
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i pack = _mm256_setr_epi8(-1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0,
                                        1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const auto load = [&](ptrdiff_t k) KEL_LAMBDA_INLINE {
    const uint8_t* p = in + k * rowStep - 4;
#if HWY_TARGET == HWY_AVX3
    const __m256i row = kMasked ? _mm256_maskz_loadu_epi32(kMask, p)
                                : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
#else
    const __m256i row = kMasked ? _mm256_maskload_epi32(reinterpret_cast<const int*>(p), mask)
                                : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
#endif
    return _mm256_shuffle_epi8(row, spread);
  };
  const __m256i v0 = load(0), v1 = load(1), v2 = load(2), v3 = load(3);
  const __m256i v4 = load(4), v5 = load(5), v6 = load(6), v7 = load(7);
  const __m256i t0 = _mm256_unpacklo_epi32(v0, v1), t1 = _mm256_unpackhi_epi32(v0, v1);
  const __m256i t2 = _mm256_unpacklo_epi32(v2, v3), t3 = _mm256_unpackhi_epi32(v2, v3);
  const __m256i t4 = _mm256_unpacklo_epi32(v4, v5), t5 = _mm256_unpackhi_epi32(v4, v5);
  const __m256i t6 = _mm256_unpacklo_epi32(v6, v7), t7 = _mm256_unpackhi_epi32(v6, v7);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  const auto store = [&](ptrdiff_t c, __m256i v) KEL_LAMBDA_INLINE {
    int* p = reinterpret_cast<int*>(out + c * columnStep - 4);
#if HWY_TARGET == HWY_AVX3
    _mm256_mask_storeu_epi32(p, kMask, _mm256_shuffle_epi8(v, pack));
#else
    _mm256_maskstore_epi32(p, mask, _mm256_shuffle_epi8(v, pack));
#endif
  };
  store(0, _mm256_permute2x128_si256(u0, u4, 0x20)),
      store(4, _mm256_permute2x128_si256(u0, u4, 0x31));
  store(1, _mm256_permute2x128_si256(u1, u5, 0x20)),
      store(5, _mm256_permute2x128_si256(u1, u5, 0x31));
  store(2, _mm256_permute2x128_si256(u2, u6, 0x20)),
      store(6, _mm256_permute2x128_si256(u2, u6, 0x31));
  store(3, _mm256_permute2x128_si256(u3, u7, 0x20)),
      store(7, _mm256_permute2x128_si256(u3, u7, 0x31));
}

#if HWY_TARGET == HWY_AVX3
// The same as TurnPixelBlock24Avx2 for 16 source rows at once: the two halves of each 64-byte
// vector go through the same shuffles, one with rows 0 to 7 and the other with rows 8 to 15,
// and each destination row gets its 16 pixels by one masked store of 48 bytes (note 12).
template <bool kMasked>
HWY_INLINE void TurnPixelBlock24x16(const uint8_t* in, ptrdiff_t rowStep, uint8_t* out,
                                    ptrdiff_t columnStep) {
  constexpr __mmask8 kMask = 0x7E;  // the 32-bit lanes 1 to 6: the block row's 24 bytes
  const __m512i spread = _mm512_broadcast_i64x4(
      _mm256_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1, 0, 1, 2, -1, 3, 4,
                       5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
  const __m512i pack =
      _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
  // The blocks of a destination row hold the pixels of source rows 0-3, 8-11, 4-7 and 12-15,
  // 12 bytes at the start of each after pack.
  const __m512i gather = _mm512_setr_epi32(0, 1, 2, 8, 9, 10, 4, 5, 6, 12, 13, 14, 0, 0, 0, 0);
  const auto load8 = [&](ptrdiff_t k) KEL_LAMBDA_INLINE {
    const uint8_t* p = in + k * rowStep - 4;
    return kMasked ? _mm256_maskz_loadu_epi32(kMask, p)
                   : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  };
  const auto load = [&](ptrdiff_t k) KEL_LAMBDA_INLINE {
    const __m512i both = _mm512_inserti64x4(_mm512_castsi256_si512(load8(k)), load8(k + 8), 1);
    return _mm512_shuffle_epi8(both, spread);
  };
  const __m512i v0 = load(0), v1 = load(1), v2 = load(2), v3 = load(3);
  const __m512i v4 = load(4), v5 = load(5), v6 = load(6), v7 = load(7);
  const __m512i t0 = _mm512_unpacklo_epi32(v0, v1), t1 = _mm512_unpackhi_epi32(v0, v1);
  const __m512i t2 = _mm512_unpacklo_epi32(v2, v3), t3 = _mm512_unpackhi_epi32(v2, v3);
  const __m512i t4 = _mm512_unpacklo_epi32(v4, v5), t5 = _mm512_unpackhi_epi32(v4, v5);
  const __m512i t6 = _mm512_unpacklo_epi32(v6, v7), t7 = _mm512_unpackhi_epi32(v6, v7);
  const __m512i u0 = _mm512_unpacklo_epi64(t0, t2), u1 = _mm512_unpackhi_epi64(t0, t2);
  const __m512i u2 = _mm512_unpacklo_epi64(t1, t3), u3 = _mm512_unpackhi_epi64(t1, t3);
  const __m512i u4 = _mm512_unpacklo_epi64(t4, t6), u5 = _mm512_unpackhi_epi64(t4, t6);
  const __m512i u6 = _mm512_unpacklo_epi64(t5, t7), u7 = _mm512_unpackhi_epi64(t5, t7);
  // The 16-byte blocks of u_c hold column c of source rows 0-3, column c + 4 of rows 0-3,
  // column c of rows 8-11 and column c + 4 of rows 8-11; those of u_{c+4} the same of rows 4-7
  // and 12-15.
  const auto store = [&](ptrdiff_t c, __m512i v) KEL_LAMBDA_INLINE {
    const __m512i packed = _mm512_permutexvar_epi32(gather, _mm512_shuffle_epi8(v, pack));
    _mm512_mask_storeu_epi32(out + c * columnStep, 0x0FFF, packed);
  };
  store(0, _mm512_shuffle_i64x2(u0, u4, _MM_SHUFFLE(2, 0, 2, 0))),
      store(4, _mm512_shuffle_i64x2(u0, u4, _MM_SHUFFLE(3, 1, 3, 1)));
  store(1, _mm512_shuffle_i64x2(u1, u5, _MM_SHUFFLE(2, 0, 2, 0))),
      store(5, _mm512_shuffle_i64x2(u1, u5, _MM_SHUFFLE(3, 1, 3, 1)));
  store(2, _mm512_shuffle_i64x2(u2, u6, _MM_SHUFFLE(2, 0, 2, 0))),
      store(6, _mm512_shuffle_i64x2(u2, u6, _MM_SHUFFLE(3, 1, 3, 1)));
  store(3, _mm512_shuffle_i64x2(u3, u7, _MM_SHUFFLE(2, 0, 2, 0))),
      store(7, _mm512_shuffle_i64x2(u3, u7, _MM_SHUFFLE(3, 1, 3, 1)));
}
#endif

// Turns an image that stays in the caches by 8 x 8 pixel blocks (on AVX3 8 x 16 where a tile
// has 16 rows left) read straight from the source rows and written straight to the destination
// rows, in tiles of 64 x 64 pixels, each by rows of blocks (note 12); the first 8 columns and rows
// and what does not fill a block at the other edges go by Blocks24.
void Turn24Avx2(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270) {
  constexpr size_t kTileX = 64, kTileJ = 64;
  const ptrdiff_t rowStep =
      rotate270 ? -static_cast<ptrdiff_t>(3 * width) : static_cast<ptrdiff_t>(3 * width);
  const ptrdiff_t columnStep =
      rotate270 ? static_cast<ptrdiff_t>(3 * height) : -static_cast<ptrdiff_t>(3 * height);
  const auto sourceRow = [&](size_t j) {
    return src + (rotate270 ? height - 1 - j : j) * width * 3;
  };
  uint8_t* const row0 = dst + (rotate270 ? 0 : width - 1) * height * 3;
  // Blocks from column and row 8 on, so that the loads and stores 4 bytes before a block's
  // first pixel stay within the images.
  const size_t xv = width >= 16 ? 8 + (width - 8) / 8 * 8 : 8,
               jv = height >= 16 ? 8 + (height - 8) / 8 * 8 : 8;
  // Blocks before xu load their rows unmasked: they do not end within 4 bytes after them.
  const size_t xu = xv + 2 <= width ? xv : xv - 8;
  if (xv > 8 && jv > 8) {
    for (size_t xt = 8; xt < xv; xt += kTileX) {
      const size_t xe = std::min(xv, xt + kTileX);
      for (size_t jt = 8; jt < jv; jt += kTileJ) {
        const size_t je = std::min(jv, jt + kTileJ);
        size_t j = jt;
#if HWY_TARGET == HWY_AVX3
        for (; j + 16 <= je; j += 16) {
          const uint8_t* const in = sourceRow(j);
          uint8_t* const out = row0 + 3 * j;
          size_t x = xt;
          for (; x < std::min(xe, xu); x += 8) {
            TurnPixelBlock24x16<false>(in + 3 * x, rowStep,
                                       out + static_cast<ptrdiff_t>(x) * columnStep, columnStep);
          }
          for (; x < xe; x += 8) {
            TurnPixelBlock24x16<true>(in + 3 * x, rowStep,
                                      out + static_cast<ptrdiff_t>(x) * columnStep, columnStep);
          }
        }
#endif
        for (; j < je; j += 8) {
          const uint8_t* const in = sourceRow(j);
          uint8_t* const out = row0 + 3 * j;
          size_t x = xt;
          for (; x < std::min(xe, xu); x += 8) {
            TurnPixelBlock24Avx2<false>(in + 3 * x, rowStep,
                                        out + static_cast<ptrdiff_t>(x) * columnStep, columnStep);
          }
          for (; x < xe; x += 8) {
            TurnPixelBlock24Avx2<true>(in + 3 * x, rowStep,
                                       out + static_cast<ptrdiff_t>(x) * columnStep, columnStep);
          }
        }
      }
    }
    Blocks24(src, dst, width, height, rotate270, 0, 8, 0, height);
    Blocks24(src, dst, width, height, rotate270, xv, width, 0, height);
    Blocks24(src, dst, width, height, rotate270, 8, xv, 0, 8);
    Blocks24(src, dst, width, height, rotate270, 8, xv, jv, height);
    return;
  }
  Blocks24(src, dst, width, height, rotate270, 0, width, 0, height);
}
#endif

void Turn24(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270,
            bool stream) {
#if HWY_TARGET == HWY_AVX3_DL
  // Source and destination together below half of StreamBytes() (notes 11, 12).
  if (6 * width * height < StreamBytes() / 2) {
    Turn24Vbmi(src, dst, width, height, rotate270);
    return;
  }
#endif
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
  if (6 * width * height < StreamBytes() / 2) {
    Turn24Avx2(src, dst, width, height, rotate270);
    return;
  }
#endif
  if (stream) {
    Turn24Tiles<true>(src, dst, width, height, rotate270);
  } else {
    Turn24Tiles<false>(src, dst, width, height, rotate270);
  }
}
#else
void Turn24(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270,
            bool /*stream*/) {
  constexpr size_t kTile = 32;
  for (size_t xt = 0; xt < width; xt += kTile) {
    const size_t xEnd = std::min(xt + kTile, width);
    for (size_t jt = 0; jt < height; jt += kTile) {
      TurnRange<3>(src, dst, width, height, rotate270, xt, xEnd, jt, std::min(jt + kTile, height));
    }
  }
}
#endif

void TurnPixelsImpl(const uint8_t* src, uint8_t* dst, size_t width, size_t height,
                    size_t bytesPerPixel, bool rotate270, bool stream) {
  if (bytesPerPixel == 1) {
    Turn8(src, dst, width, height, rotate270, stream);
  } else {
    Turn24(src, dst, width, height, rotate270, stream);
  }
}

// ------------------------------------------------------------------ TurnBits

// Tiles of the targets without GFNI: 512 x 512 bits, source rows of 64 bytes (note 6).
constexpr size_t kTileBits = 512, kTileRow = kTileBits / 8;

#if HWY_TARGET != HWY_SCALAR
// Vectors of up to 64 bytes. Scalable targets (SVE) take 16 bytes: their vector length is
// known only at run time, and the code below needs it at compile time.
#if HWY_HAVE_SCALABLE
using DRows = hn::Full128<uint8_t>;
#else
using DRows = hn::CappedTag<uint8_t, 64>;
#endif
using VRows = decltype(hn::Zero(DRows()));

// A tile's bytes between the two passes (note 6): row g of plane q holds destination byte g
// (source rows 8 g to 8 g + 7) of the destination rows 8 b + q for the tile's source bytes b.
constexpr size_t kPlane = kTileBits / 8 * kTileRow;

// Swaps bit p + kShift of every byte of a with bit p of the same byte of b, for the bit
// positions p set in mask (those whose kShift bit is clear). The 16-bit shifts carry bits
// across bytes only into the positions that mask clears.
template <int kShift>
HWY_INLINE void SwapBits(VRows& a, VRows& b, VRows mask) {
  const DRows d;
  const hn::Repartition<uint16_t, DRows> dw;
  const VRows t =
      hn::And(hn::Xor(hn::BitCast(d, hn::ShiftRight<kShift>(hn::BitCast(dw, a))), b), mask);
  b = hn::Xor(b, t);
  a = hn::Xor(
      a, kShift == 1 ? hn::Add(t, t) : hn::BitCast(d, hn::ShiftLeft<kShift>(hn::BitCast(dw, t))));
}

// First pass over a group of 8 source rows (RowOf order), row k at first + k * step, bytes
// [0, hb) (hb a multiple of Lanes): row (the group's row of plane 0) and the same row of the
// other planes receive the destination byte of the group of each of the 8 hb columns. Three
// rounds of bit swaps between the rows' vectors transpose the 8 x 8 bits at each byte
// position (each round exchanges one bit of the vector's index with the same bit of the
// bit's position), so that vector 7 - q holds the bytes of columns 8 b + q, stored in plane q.
HWY_INLINE void SplitBitGroup(const uint8_t* first, ptrdiff_t step, size_t hb, uint8_t* row) {
  const DRows d;
  constexpr size_t N = hn::MaxLanes(DRows());
  const VRows m1 = hn::Set(d, 0x55), m2 = hn::Set(d, 0x33), m4 = hn::Set(d, 0x0F);
  for (size_t h = 0; h < hb; h += N) {
    // Row 7 - j into vector j, so that the first row lands in the top bit (note 3).
    const auto load = [&](ptrdiff_t j)
                          KEL_LAMBDA_INLINE { return hn::LoadU(d, first + (7 - j) * step + h); };
    VRows x0 = load(0), x1 = load(1), x2 = load(2), x3 = load(3);
    VRows x4 = load(4), x5 = load(5), x6 = load(6), x7 = load(7);
    SwapBits<1>(x0, x1, m1), SwapBits<1>(x2, x3, m1), SwapBits<1>(x4, x5, m1);
    SwapBits<1>(x6, x7, m1);
    SwapBits<2>(x0, x2, m2), SwapBits<2>(x1, x3, m2), SwapBits<2>(x4, x6, m2);
    SwapBits<2>(x5, x7, m2);
    SwapBits<4>(x0, x4, m4), SwapBits<4>(x1, x5, m4), SwapBits<4>(x2, x6, m4);
    SwapBits<4>(x3, x7, m4);
    hn::Store(x7, d, row + h), hn::Store(x6, d, row + kPlane + h);
    hn::Store(x5, d, row + 2 * kPlane + h), hn::Store(x4, d, row + 3 * kPlane + h);
    hn::Store(x3, d, row + 4 * kPlane + h), hn::Store(x2, d, row + 5 * kPlane + h);
    hn::Store(x1, d, row + 6 * kPlane + h), hn::Store(x0, d, row + 7 * kPlane + h);
  }
}

// Copies n bytes, at most 64: by 16-byte vectors, the last overlapping the one before, where
// a memcpy of a length known only at run time is a call.
HWY_INLINE void CopyShortRow(const uint8_t* HWY_RESTRICT s, uint8_t* HWY_RESTRICT o, size_t n) {
  if (n < 16) {
    std::memcpy(o, s, n);
    return;
  }
  const D8 d;
  for (size_t k = 0; k + 16 < n; k += 16) hn::StoreU(hn::LoadU(d, s + k), d, o + k);
  hn::StoreU(hn::LoadU(d, s + n - 16), d, o + n - 16);
}

// Copies `count` rows of kTileRow bytes from staged to o, o + next, ...: streamed past the
// caches when `stream` (o and next then whole cache lines).
HWY_INLINE void CopyStagedRows(const uint8_t* staged, uint8_t* o, ptrdiff_t next, size_t count,
                               bool stream) {
  const DRows d;
  constexpr size_t N = hn::MaxLanes(d);
  if (stream) {
    for (size_t r = 0; r < count; ++r, o += next) {
      for (size_t k = 0; k < kTileRow; k += N) {
        hn::Stream(hn::Load(d, staged + r * kTileRow + k), d, o + k);
      }
    }
    return;
  }
  for (size_t r = 0; r < count; ++r, o += next) {
    for (size_t k = 0; k < kTileRow; k += N) {
      hn::StoreU(hn::Load(d, staged + r * kTileRow + k), d, o + k);
    }
  }
}

// Second pass: the destination rows 8 (b0 + m) + q of the tile for m in [0, 16), their bytes
// [gb0, gb) (gb - gb0 a multiple of Lanes(d), DRows unless told), each vector of row m by one
// store at row(m) + g.
template <class D = DRows, class Row>
HWY_INLINE void JoinBitRows(const uint8_t* rows, size_t q, size_t b0, size_t gb0, size_t gb,
                            const Row& row) {
  const D d;
  for (size_t g0 = gb0; g0 < gb; g0 += hn::MaxLanes(d)) {
    const uint8_t* const block = rows + q * kPlane + g0 * kTileRow + b0;
    const auto load = [=](size_t k) KEL_LAMBDA_INLINE {
      return LoadBlocks16(d, block + k * kTileRow, 16 * kTileRow);
    };
    const auto store = [&](size_t m, hn::Vec<D> column)
                           KEL_LAMBDA_INLINE { hn::StoreU(column, d, row(m) + g0); };
    Transpose16x16(d, load, store);
  }
}

// The same for the bytes [0, whole) (whole at least Lanes(D())): by whole vectors, the last
// one moved back to end at whole, overlapping the one before.
template <class D, class Row>
HWY_INLINE void JoinBitSpan(const uint8_t* rows, size_t q, size_t b0, size_t whole,
                            const Row& row) {
  constexpr size_t L = hn::MaxLanes(D());
  for (size_t g0 = 0; g0 + L <= whole; g0 += L) JoinBitRows<D>(rows, q, b0, g0, g0 + L, row);
  if (whole % L != 0) JoinBitRows<D>(rows, q, b0, whole - L, whole, row);
}
#endif

#if HWY_TARGET == HWY_AVX3_DL
// Turns by GFNI (note 8): tiles of up to 512 source columns by 512 or 1024 source rows, down
// each column of tiles, so that each tile writes whole destination lines where the rows' bytes
// are so aligned; the tiles at the edges are partial.
void TurnBitsGfni(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270,
                  bool stream) {
  const size_t s = (width + 7) / 8, t = (height + 7) / 8;
  const unsigned keep = (1u << (8 * t - height)) - 1u;
  const ptrdiff_t in = static_cast<ptrdiff_t>(s), out = static_cast<ptrdiff_t>(t);
  const size_t tall = t % 512 == 0 || (height > 512 && height < 1024) ? 1024 : 512;
  // Rows a whole number of cache lines apart, four tiles across or more: the first column of
  // tiles, and the first tile of each column, end where a line starts.
  const auto lead = [](size_t stride, const uint8_t* p) -> size_t {
    return stride % 64 == 0 && stride >= 256 ? 8 * ((64 - reinterpret_cast<uintptr_t>(p) % 64) % 64)
                                             : 0;
  };
  const size_t leadCols = lead(s, src), leadRows = lead(t, dst);
  for (size_t xt = 0; xt < width;) {
    const size_t cols = std::min<size_t>(xt == 0 && leadCols != 0 ? leadCols : 512, width - xt);
    for (size_t jt = 0; jt < height;) {
      BitTile tile;
      tile.rows = std::min<size_t>(jt == 0 && leadRows != 0 ? leadRows : tall, height - jt);
      tile.bytes = std::min<size_t>((cols + 7) / 8, s - xt / 8);
      tile.cols = cols;
      tile.in = src + (rotate270 ? height - 1 - jt : jt) * s + xt / 8;
      tile.inStride = rotate270 ? -in : in;
      tile.out = dst + (rotate270 ? xt : width - 1 - xt) * t + jt / 8;
      tile.outStride = rotate270 ? out : -out;
      tile.keep = jt + tile.rows == height ? keep : 0;
      tile.stream = stream;
      TurnBitTileGfni(tile);
      jt += tile.rows;
    }
    xt += cols;
  }
  if (stream) hwy::FlushStream();
}
#endif

#if HWY_TARGET != HWY_SCALAR
// Turns by tiles of 512 x 512 pixels down each column of tiles, in two passes through a
// block of the tile's bytes (notes 5, 6). Tiles of 512 source rows write their destination
// rows in place, or through a staging block where rows 8 apart share few cache sets (streamed
// on large images where `stream`); the bottom ones, whose rows end within their bytes, by
// whole vectors that overlap at the rows' ends.
void TurnBitsBySwaps(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270,
                     bool stream) {
  constexpr size_t N = hn::MaxLanes(DRows());
  const size_t s = (width + 7) / 8, t = (height + 7) / 8;
  const ptrdiff_t in = rotate270 ? -static_cast<ptrdiff_t>(s) : static_cast<ptrdiff_t>(s);
  const ptrdiff_t next = rotate270 ? static_cast<ptrdiff_t>(t) : -static_cast<ptrdiff_t>(t);
  alignas(64) uint8_t rows[8 * kPlane], out[16 * kTileRow], part[8 * kTileRow];
  alignas(64) uint8_t staged[128 * kTileRow];
  // Sources of 4 MiB or more fetch the next tile's rows while a whole tile is written (note 6).
  const bool fetchAhead = s * height >= (size_t{4} << 20);
  // Destination rows 8 apart that fall in fewer than 8 sets of the first-level cache: whole
  // tiles go through `staged` (note 6).
  const bool stage = t % 128 == 0;
  // Those tiles stream their rows where source and destination do not stay in the caches and the
  // destination rows of a column of tiles (512 t bytes) take more than 512 KB; then the first
  // tile of each column ends where a destination line starts, so that the whole tiles write
  // whole lines (note 6).
  const bool streamStaged = stage && stream && kTileBits * t > (size_t{512} << 10);
  const size_t lead = streamStaged ? 8 * ((64 - reinterpret_cast<uintptr_t>(dst) % 64) % 64) : 0;
  const auto tileRows = [=](size_t jt) {
    return std::min(jt == 0 && lead != 0 ? lead : kTileBits, height - jt);
  };
  for (size_t xt = 0; xt < width; xt += kTileBits) {
    const size_t bytes = std::min(kTileRow, s - xt / 8), cols = std::min(kTileBits, width - xt);
    const size_t hb = (bytes + N - 1) / N * N;
    for (size_t jt = 0, n = 0; jt < height; jt += n) {
      n = tileRows(jt);
      const size_t groups = (n + 7) / 8;
      const uint8_t* row0 = src + (rotate270 ? height - 1 - jt : jt) * s + xt / 8;
      uint8_t* const o0 = dst + (rotate270 ? xt : width - 1 - xt) * t + jt / 8;
      for (size_t g = 0; g < groups; ++g) {
        const uint8_t* first = row0 + static_cast<ptrdiff_t>(8 * g) * in;
        // Whole groups are read in place. Past a row's last byte the loads read the rows
        // after it in memory, which only make destination rows that are never stored; so a
        // group is read in place only if the source rows after its last one in memory hold
        // the hb - bytes bytes read past it (note 2).
        const bool full = 8 * g + 8 <= n;
        const size_t after = !full ? 0 : rotate270 ? jt + 8 * g : height - (jt + 8 * g + 8);
        if (full && hb - bytes <= after * s) {
          SplitBitGroup(first, in, hb, rows + g * kTileRow);
        } else {
          // A group past the source's last row or byte goes through a block, the missing
          // rows and bytes zero.
          std::memset(part, 0, sizeof part);
          for (size_t k = 0; k < std::min<size_t>(8, n - 8 * g); ++k) {
            std::memcpy(part + k * kTileRow, first + static_cast<ptrdiff_t>(k) * in, bytes);
          }
          SplitBitGroup(part, static_cast<ptrdiff_t>(kTileRow), hb, rows + g * kTileRow);
        }
      }
      if (n == kTileBits) {
        // Whole destination rows of 64 bytes. With fetchAhead, 16 of the next tile's source rows
        // before each 16 destination rows, if that tile's rows are whole 64 bytes.
        const size_t xn = jt + kTileBits < height ? xt : xt + kTileBits;
        const size_t jn = jt + kTileBits < height ? jt + kTileBits : 0;
        const bool ahead = fetchAhead && cols == kTileBits && xn / 8 + kTileRow <= s;
        const uint8_t* const first =
            ahead ? src + (rotate270 ? height - 1 - jn : jn) * s + xn / 8 : src;
        const size_t fetched = ahead ? tileRows(jn) : 0;
        // 16 of the next tile's rows per call, k from 0 to 31.
        const auto fetch = [=](size_t k) KEL_LAMBDA_INLINE {
          if (16 * k + 16 <= fetched) {
            PrefetchRows<16, kTileRow>(first + static_cast<ptrdiff_t>(16 * k) * in, in);
          }
        };
        if (stage) {
          for (size_t b0 = 0; 8 * b0 < cols; b0 += 16) {
            for (size_t q = 0; q < 8; ++q) {
              fetch(b0 / 2 + q);
              JoinBitRows(rows, q, b0, 0, kTileRow, [=, &staged](size_t m) KEL_LAMBDA_INLINE {
                return staged + (8 * m + q) * kTileRow;
              });
            }
            CopyStagedRows(staged, o0 + static_cast<ptrdiff_t>(8 * b0) * next, next,
                           std::min<size_t>(128, cols - 8 * b0), streamStaged);
          }
          continue;
        }
        // Plane by plane, so that a plane's lines stay in the first-level cache while it is read.
        for (size_t q = 0; q < 8; ++q) {
          for (size_t b0 = 0; 8 * b0 < cols; b0 += 16) {
            fetch(4 * q + b0 / 16);
            const size_t rowsHere = std::min<size_t>(128, cols - 8 * b0);
            uint8_t* const o = o0 + static_cast<ptrdiff_t>(8 * b0 + q) * next;
            if (rowsHere == 128) {
              JoinBitRows(rows, q, b0, 0, kTileRow, [=](size_t m) KEL_LAMBDA_INLINE {
                return o + static_cast<ptrdiff_t>(m) * 8 * next;
              });
              continue;
            }
            JoinBitRows(rows, q, b0, 0, kTileRow, [=, &out](size_t m) KEL_LAMBDA_INLINE {
              return 8 * m + q < rowsHere ? o + static_cast<ptrdiff_t>(m) * 8 * next : out;
            });
          }
        }
        continue;
      }
      // The bottom tiles: destination rows of `groups` bytes, the last one merged with the
      // padding bits read above in the block. Rows of 16 bytes or more by whole vectors, the last
      // one moved back to end at the row's end; shorter rows through out.
      const size_t whole = n / 8, pad = n % 8 == 0 ? 0 : 8 - n % 8;
      const unsigned keep = (1u << pad) - 1u;
      if (groups < 16) {
        for (size_t q = 0; q < 8; ++q) {
          std::memset(rows + q * kPlane + groups * kTileRow, 0, (16 - groups) * kTileRow);
        }
      }
      for (size_t q = 0; q < 8; ++q) {
        for (size_t b0 = 0; 8 * b0 < cols; b0 += 16) {
          const size_t rowsHere = std::min<size_t>(128, cols - 8 * b0);
          uint8_t* const o = o0 + static_cast<ptrdiff_t>(8 * b0) * next;
          const bool all = rowsHere == 128;
          const auto to = [=, &out](size_t m) KEL_LAMBDA_INLINE {
            const size_t r = 8 * m + q;
            return all || r < rowsHere ? o + static_cast<ptrdiff_t>(r) * next : out;
          };
          if (pad != 0 && q < rowsHere) {
            // The last byte of each row keeps its padding bits (note 3), merged in the block.
            uint8_t* const last = rows + q * kPlane + whole * kTileRow + b0;
            const uint8_t* p = o + static_cast<ptrdiff_t>(q) * next + whole;
            const size_t count = std::min<size_t>(16, (rowsHere - q + 7) / 8);
            for (size_t m = 0; m < count; ++m, p += 8 * next) {
              last[m] = static_cast<uint8_t>((*p & keep) | (last[m] & ~keep));
            }
          }
          if (groups >= N) {
            JoinBitSpan<DRows>(rows, q, b0, groups, to);
          } else if (N == 64 && groups >= 32) {
            JoinBitSpan<hn::CappedTag<uint8_t, 32>>(rows, q, b0, groups, to);
          } else if (groups >= 16) {
            JoinBitSpan<D8>(rows, q, b0, groups, to);
          } else {
            JoinBitRows<D8>(rows, q, b0, 0, 16,
                            [&](size_t m) KEL_LAMBDA_INLINE { return out + m * kTileRow; });
            for (size_t m = 0; 8 * m + q < rowsHere && m < 16; ++m) {
              CopyShortRow(out + m * kTileRow, o + static_cast<ptrdiff_t>(8 * m + q) * next,
                           groups);
            }
          }
        }
      }
    }
  }
  if (streamStaged) hwy::FlushStream();
}
#else
// Transposes a 64 x 64 bit matrix: a[r] is row r, its most significant bit column 0. Each
// stage swaps the off-diagonal quarters of every 2j x 2j block.
HWY_INLINE void Transpose64x64(uint64_t* a) {
  uint64_t mask = 0x00000000FFFFFFFFull;
  for (size_t j = 32; j != 0; j >>= 1, mask ^= mask << j) {
    for (size_t base = 0; base < 64; base += 2 * j) {
      for (size_t k = base; k < base + j; ++k) {
        const uint64_t t = (a[k] ^ (a[k + j] >> j)) & mask;
        a[k] ^= t;
        a[k + j] ^= t << j;
      }
    }
  }
}

// Turns by 64 x 64 bit matrices in tiles of 512 x 512 pixels (note 6), for the target
// without vectors.
void TurnBitsByMatrices(const uint8_t* src, uint8_t* dst, size_t width, size_t height,
                        bool rotate270) {
  const size_t s = (width + 7) / 8, t = (height + 7) / 8;
  const ptrdiff_t in = rotate270 ? -static_cast<ptrdiff_t>(s) : static_cast<ptrdiff_t>(s);
  const ptrdiff_t next = rotate270 ? static_cast<ptrdiff_t>(t) : -static_cast<ptrdiff_t>(t);
  alignas(16) uint8_t out[kTileBits * kTileRow];
  for (size_t xt = 0; xt < width; xt += kTileBits) {
    const size_t bytes = std::min(kTileRow, s - xt / 8), cols = std::min(kTileBits, width - xt);
    for (size_t jt = 0; jt < height; jt += kTileBits) {
      const size_t rows = std::min(kTileBits, height - jt);
      const uint8_t* row0 = src + (rotate270 ? height - 1 - jt : jt) * s + xt / 8;
      // 64 source rows by 8 bytes at a time, the missing rows and bytes zero.
      for (size_t g = 0; g < rows; g += 64) {
        const size_t k = std::min<size_t>(64, rows - g);
        for (size_t q = 0; q < bytes; q += 8) {
          alignas(16) uint64_t m[64];
          if (k < 64) std::memset(m, 0, sizeof m);
          const uint8_t* p = row0 + static_cast<ptrdiff_t>(g) * in + q;
          if (q + 8 <= bytes) {
            for (size_t r = 0; r < k; ++r) m[r] = LoadBE64(p + static_cast<ptrdiff_t>(r) * in);
          } else {
            for (size_t r = 0; r < k; ++r) {
              uint8_t b[8] = {};
              std::memcpy(b, p + static_cast<ptrdiff_t>(r) * in, bytes - q);
              m[r] = LoadBE64(b);
            }
          }
          Transpose64x64(m);
          for (size_t c = 0; c < 64; ++c) StoreBE64(m[c], out + (8 * q + c) * kTileRow + g / 8);
        }
      }
      // Destination rows get (rows + 7) / 8 bytes; the last keeps its padding bits (note 3).
      const size_t whole = rows / 8, pad = rows % 8 == 0 ? 0 : 8 - rows % 8;
      uint8_t* o0 = dst + (rotate270 ? xt : width - 1 - xt) * t + jt / 8;
      for (size_t c = 0; c < cols; ++c) {
        const uint8_t* row = out + c * kTileRow;
        uint8_t* o = o0 + static_cast<ptrdiff_t>(c) * next;
        std::memcpy(o, row, whole);
        if (pad != 0) MergeLastByte(o + whole, row[whole], static_cast<unsigned>(pad));
      }
    }
  }
}
#endif

void TurnBitsImpl(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270,
                  bool gfni, bool stream) {
#if HWY_TARGET == HWY_AVX3_DL
  if (gfni) {
    TurnBitsGfni(src, dst, width, height, rotate270, stream);
    return;
  }
#else
  (void)gfni;
#endif
#if HWY_TARGET != HWY_SCALAR
  TurnBitsBySwaps(src, dst, width, height, rotate270, stream);
#else
  (void)stream;
  TurnBitsByMatrices(src, dst, width, height, rotate270);
#endif
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace geometry
}  // namespace kel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel {
namespace geometry {

HWY_EXPORT(TurnPixelsImpl);
HWY_EXPORT(TurnBitsImpl);

void TurnPixels(const std::uint8_t* src, std::uint8_t* dst, std::size_t width, std::size_t height,
                std::size_t bytesPerPixel, bool rotate270) {
  // Source and destination together of StreamBytes() or more (note 7).
  const bool stream = 2 * width * height * bytesPerPixel >= StreamBytes();
  HWY_DYNAMIC_DISPATCH(TurnPixelsImpl)(src, dst, width, height, bytesPerPixel, rotate270, stream);
}

namespace {

std::atomic<bool> gfniAllowed{true};

}  // namespace

bool GfniUsed() {
  return GfniBitKernelsBuilt() && CpuHasGfni() && gfniAllowed.load(std::memory_order_relaxed);
}

void SetGfniForTest(bool enabled) {
  gfniAllowed.store(enabled, std::memory_order_relaxed);
}

void TurnBits(const std::uint8_t* src, std::uint8_t* dst, std::size_t width, std::size_t height,
              bool rotate270) {
  // Source and destination together of half of StreamBytes() or more (note 8).
  const bool stream = ((width + 7) / 8 * height + (height + 7) / 8 * width) * 2 >= StreamBytes();
  HWY_DYNAMIC_DISPATCH(TurnBitsImpl)(src, dst, width, height, rotate270, GfniUsed(), stream);
}

}  // namespace geometry
}  // namespace kel
#endif  // HWY_ONCE
