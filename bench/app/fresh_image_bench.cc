// Freshly drawn Scene PNG + DepthPlanar pairs from the Qalt executable at 256 x 144, 1280 x 720
// and 1920 x 1080, each beside the render of the same pair in this process, and 1080p pairs per
// second at the default frame rate.
//  - RenderPair: the reference, RenderView of the default camera's Scene and DepthPlanar views
//    of the Qalt world (computer-vision mode) in one pass on every core, as a call draws them.
//  - QaltFreshPair: a running Qalt with an uncapped game loop and its camera at that size; the
//    client asks "simGetCameraInfo" before each pair, a game-thread step whose effects the pair
//    must show, so that every pair is drawn from a new frame. The time is the "simGetImages"
//    call's alone (its wait for that frame included), with "ratio_to_render" beside the
//    reference of the same size from this run.
//  - Qalt1080pPairs: one client asking 1080p pairs back to back of a Qalt at its default 60
//    frames per second: pairs per second, beside the 1080p renders a second of this run.
// The client reads each reply's bytes and walks its msgpack framing without decoding it, so
// that its own decoding of two million floats is not what is measured.
//
// Measured on 15 cores shared with other builds and tests; each figure is a fresh pair's time over
// the render of the same pair in the same run (before: the image path as it was, the same
// benchmark built on it):
//   load    256 x 144           1280 x 720          1920 x 1080          1080p pairs/s
//   10-14   before 5.7-11       before 6.1          before 12.0          before 4.3
//           after 5.0-5.4       after 2.6           after 1.8            after 21
//   27-40   before 2.5-2.9      before 4.5-4.6      before 7.7           before 3.6-4.0
//           after 2.2-2.3       after 2.4-2.5       after 3.0-3.1        after 9.2-10.0
//   52-62   before 2.8          before 4.4          before 8.1           before 3.7
//           after 3.0           after 2.8           after 2.2            after 11.4
// A 256 x 144 render takes 0.22-0.27 ms at a load of 10-14: there a pair's PNG, one deflate
// stream for so small an image (0.5-0.9 ms), and the round trip are most of the call. At 1080p
// the PNG is filtered on every core and deflated in bands; the reply's 10 MB of floats, written
// and sent by the RPC server, is most of what remains beside the render.
// The reply's pixels are now sent from where they lie and its floats put in wire form once per
// frame, which leaves a fresh pair to the draw. With the textured Scene (a render of the 1080p
// pair took 35-107 ms at a load of 25-30), runs of the two builds taken in turns gave a fresh
// pair 2.2-3.3 x the render before and 2.3-3.4 x after at the three sizes, and 1080p pairs a
// second 4.1-10.4 before and 3.7-9.1 after, against 9-37 renders a second: the same within
// the load's swings, the draw being nearly all of a fresh pair.
// The reference then skipped what the captures' settings do to their pixels, which a call's
// draw does (the default camera's focus blurs the far pixels); it now draws them too. Timed
// inside the process at a load of 6-8, a 1280 x 720 fresh pair was a 24 ms draw and 20 ms of
// conversions (the PNG nearly all of them), and at 256 x 144 0.9 ms and 3.7 ms. A call now
// draws into the textures of earlier draws (a fresh one had its pages faulted in by every
// worker at once: the draw took 20 ms instead of 24), deflates the PNG's bands with libdeflate,
// zlib only for a band of noise (1.1-1.2 ms at 256 x 144 instead of 3.1-4.1; 1080p 20-23 ms
// instead of 29-54, on 15 cores at a load of 10-21) and puts the floats in wire form on the
// render workers (3.3 ms of one thread at 1080p before). Runs of the two builds taken in turns
// at a load of 10-26 (fresh pair in ms, and over the render of the same run):
//   256 x 144            1280 x 720            1920 x 1080           1080p pairs a second
//   before 4.1-6.4       before 41-74          before 82-146         before 6.5-12.1
//          (6.7-8.2 x)          (3.1-4.6 x)           (2.1-3.6 x)
//   after  1.9-6.0       after  28-62          after  62-115         after  13.9-15.9
//          (1.4-5.1 x)          (1.2-2.5 x)           (1.4-2.6 x)
// against 14.5-43.6 renders of the 1080p pair a second. The render varied by up to 2.5 x
// between runs at these loads, so a ratio moves with it. What stays beside the draw is the PNG
// (deflating a textured frame at a compression no worse than before still costs more than
// drawing it at 256 x 144), the float conversion and the 10 MB reply.
// Timed inside the process at a load of 10, a 1080p fresh pair was a 46 ms draw, then 37 ms
// of PNG beside 12-28 ms of floats put in wire form, and some 25 ms of reply, client and wait
// for a frame; in a profile the PNG's rows took a tenth of the process's cycles, filtered a
// byte at a time, and libdeflate a quarter. The rows are now filtered sixteen bytes at a time
// (the same file: a 1080p frame's rows take 9 ms of one core instead of 95), and the client
// walks each reply once instead of again from its start after every read (its processor time
// a 1080p pair went from 10-17 ms to 6-12 ms). Runs of the two builds taken in turns at a load
// of 16-20, each with this client (fresh pair over the render of the same run):
//   256 x 144            1280 x 720            1920 x 1080           1080p pairs a second
//   before 1.4-2.7 x     before 1.2-2.6 x      before 1.4-2.0 x      before 4.7-11.1
//   after  2.5-3.2 x     after  1.6-2.5 x      after  1.7-2.6 x      after  5.0-9.6
// against 6.7-19.7 renders of the 1080p pair a second, the render itself moving by 2-4 x
// between runs: at such a load the saving, some 5 % of a 1080p pair's processor time, does not
// show beside the swings. What a fresh pair costs beside its draw is now mostly libdeflate's
// (a quarter of the cycles at 1080p, a sixth at 256 x 144), which a file no larger than today's
// keeps.
// A draw's edge marks and a PNG's filtered bytes (8 MB each at 1080p) are now blocks kept for
// the next draw of their size: fresh ones had their pages faulted in by every render worker at
// once, and the faults' page-table locks were a twentieth of the process's cycles. From outside
// (outside_rpc_figures.py pairs1080, the two builds in turns, load 5-7): 12-14 pairs a second
// before, 14-17 after. On a machine otherwise idle (load 4-6), this benchmark then gave fresh
// pairs 2.58 x the render at 256 x 144, 2.36 x at 1280 x 720 and 2.00 x at 1920 x 1080, and
// 14.1 1080p pairs a second against 30.3 renders of the pair.
// Timed inside the process at a load of 14-16 (medians of a run's calls), a call never waited for
// its frame: the frame of the step before it was out when it came. At 256 x 144 it was a 0.9 ms
// draw and 1.2 ms of conversions, at 1280 x 720 10.6 and 10.5 ms, at 1920 x 1080 25.8 and 23.1 ms,
// the PNG nearly all of the conversions (the floats ran beside it in less), then 0.3, 3 and 6 ms of
// reply and client. Of the 860 ms of processor time a 1080p pair took, libdeflate's compression of
// the PNG's bands was 297 ms, the inflate that finds each band's last block 19 ms, and the rows'
// filters took 2-3 ms of the wall before the first band began; a profile gave libdeflate a quarter
// of the process's cycles, the draw a half, page faults and the rest of the kernel 4 %. At
// 256 x 144 the 9 bands each take some 0.7 ms of one core, one after the draw. Three ways of
// starting the deflate sooner, each keeping every file byte for byte, were tried and left out:
//  - the bands deflated as their rows are filtered, in one loop with the filtering: inside the
//    process, switched off and on in turns (load 9-14), a call's conversions took 1.14-1.18 of
//    its draw against 1.18-1.21 at 256 x 144 and 0.84-0.87 against 0.85-0.89 at 1080p, but from
//    outside, in turns with the build before (load 8-12), fresh pairs came at 2.69-2.86 x the
//    render against 2.45-2.68 at 256 x 144, 2.28-2.42 against 2.16-2.49 at 1280 x 720 and
//    1.89-2.39 against 1.84-2.31 at 1080p, and 12.2-13.5 1080p pairs a second against
//    12.7-15.2 (renders of the pair 25-32 a second): no gain beside the swings;
//  - filtering and deflating the bands in the draw's own loop as its rows are refined, where
//    no effect changes them after the draw (256 x 144, load 15-19: a call's draw and
//    conversions 3.8-7.2 ms against 3.0-4.9): the last band is drawn last and still deflated
//    after it, and the bands' waits held workers;
//  - a call's PNG tasks ahead of its floats (load 14-21: conversions 0.94-0.96 of the draw at
//    1080p against 0.85-0.89), the floats then ending after the file.
// A fresh pair is its draw, then a deflate at this compression that costs about half the
// draw's processor time, then the reply: near twice the render with every core free, more on
// a machine whose cores other programs hold.
// Each case now also gives processor time a pair ("cpu_ms_per_pair" of the render, every
// thread of this process; "qalt_cpu_ms_per_pair" of the whole Qalt process, the camera-info
// step and the game loop included) and Qalt's minor page faults a pair. At a load of 14-25 a
// pair cost Qalt 20-23 ms of processor at 256 x 144 against the render's 9.7-13.0, 299-342 at
// 1280 x 720 against 154, and 614-741 at 1920 x 1080 against 328-419: about twice the render's
// processor at every size, which on a machine whose cores are shared is what bounds the call.
// Timed inside the process at a load of 11-17 (medians of 40 calls): the call never waited for
// its frame (0.01-0.02 ms); at 256 x 144 the draw took 1.8-2.5 ms (11-14 ms of processor) and
// the conversions 2.7-3.5 ms (7.4-8.9), at 1280 x 720 21-27 ms (142-184) and 22-28 ms
// (118-146), at 1920 x 1080 44-64 ms (334-373) and 46-63 ms (265-302). Of a 1080p file's
// conversion libdeflate alone is 180-205 ms of one core (engine_png_encode_bench gives the file
// beside it); a 256 x 144 band's 0.6 ms is the level's search for matches, not set-up. Of the
// 6,000-6,200 page faults a 1080p pair, some 2,500 are the floats' wire form (10 MB made anew
// by each reply), 2,000 the floats' list, the rest the PNG's chunks, each made as large as the
// deflate's bound. Two ways of cutting them were tried and left out, each keeping every image
// byte (Scene, DepthPlanar, Segmentation and OpticalFlow in every form at the three sizes):
//  - a delivered image's floats and B, G, R bytes kept for the next image of their length: in
//    turns with the build before (load 19-25) 3,950-4,230 faults a 1080p pair against
//    6,010-6,230, but fresh pairs at 2.80/2.55/2.63 x the render against 2.87/2.28/2.61 at
//    256 x 144, 2.05/2.23/2.19 against 2.85/2.03/2.31 at 1280 x 720, 2.14/2.52/2.37 against
//    2.05/2.11/2.45 at 1080p, 9.0/7.0/6.6 1080p pairs a second against 10.1/7.0/7.4, and
//    671-741 ms of processor a 1080p pair against 690-734: the faults are about 1 % of it;
//  - with that, each PNG band deflated into room its thread keeps (2,850 faults a 1080p pair):
//    no less time or processor here either, nor in the PNG benchmark on its own.
// In a profile of Qalt serving 1080p pairs (load 37-40), libdeflate was 34 % of its cycles, the
// draw about half, zlib 2.4 % (the inflate that found each band's last block), a band's weight
// summed a byte at a time 1.5 % and the kernel 5.7 %. libdeflate's level 6 takes 0.6-0.8 of
// level 7's processor but leaves Scene files up to 5.6 % (the sky 28 %) larger than zlib's
// default level in one stream (engine_png_level_bench), so the PNG keeps level 7 and its bytes.
// A band's last block is now found by walking its stream's codes, its weight summed sixteen
// bytes at a time, and the floats' wire form goes into the block the last image of its size
// left: the same bytes of every image (Scene, DepthPlanar, Segmentation and OpticalFlow in
// every form at the three sizes). After it the profile gave libdeflate 33 %, the walk 0.8 %,
// the kernel 3.4 %. In turns with the build before at a load of 15-17 (before, after):
//           256 x 144               1280 x 720           1920 x 1080
//   a fresh pair over the render of the same run:
//   before  2.37-2.72               1.73-2.08            1.67-1.93
//   after   2.30-2.85               1.67-2.12            1.75-2.34
//   Qalt's processor a pair in ms (the render's):
//   before  21.5-25.8 (12.1-14.0)   325-341 (174-185)    706-754 (416-455)
//   after   21.2-22.1 (11.2-12.3)   299-324 (173-183)    684-698 (343-382)
//   Qalt's minor page faults a pair:
//   before  52-62                   2,290-2,370          5,960-6,120
//   after   53-56                   1,140-1,220          3,440-3,580
// and 1080p pairs a second 7.3-10.6 before (682-781 ms of processor a pair) and 10.3-11.8 after
// (656-715 ms), against 12.1-22.2 renders of the pair a second. What a fresh pair costs past its
// draw is now nearly all libdeflate's at the level a file no larger than before needs: Qalt's
// processor a pair is 3-7 % less, which the time's swings at this load hide. The renderer's
// bands' yield spin was 0.03 % of the cycles, and is left as it is.
// Timed inside the process at a load of 5-11 (medians of some 100 1080p pairs at 60 frames a
// second, in ms from the call's start): the draw's tiles ended at 23.4 and its refined edges at
// 24.1, the lens blur at 26.4, the PNG's rows were filtered by 27.9, its 64 bands deflated from
// 28.0 to 47.8 (224 ms of processor; the last few bands on a few cores while the others sat
// idle), the file joined at 48.6 and the call ended at 49.3; the reply's bytes went from 49.3 to
// 56.0, on the connection's thread alone. Beside the file, one worker cleared and faulted in the
// floats' list for 7-9 ms before reading them, and the calling thread slept through the
// conversions, which the workers ran without it. A call's conversions are now one loop on its
// own thread and the workers: the file's bands the heaviest first, then the floats' rows with
// their wire form, on the cores the last bands leave, into lists a former image left; and a
// band is deflated into room its thread keeps, since each chunk as large as the deflate's bound
// was mapped, cleared and freed anew (the file's end came 1.2 ms after its last band, now 0.5).
// After, at a load of 5: the bands from 26.4 to 43.8, the call's end at 45.2, the reply's last
// byte at 49.8. Every image byte is the same (Scene, DepthPlanar, Segmentation and OpticalFlow
// in every form at the three sizes). Runs of the two builds taken in turns (load 8.6-10.2; a
// third round, at a load rising to 15, swung by 2-3 x and is left out):
//                          256 x 144            1280 x 720           1920 x 1080
//   fresh pair, ms         before 3.0, 3.9      before 29.6, 27.7    before 61.3, 57.7
//                          after  2.9, 2.4      after  26.1, 22.1    after  48.6, 45.4
//   over the render        before 2.68, 3.45    before 2.58, 2.67    before 2.33, 2.31
//                          after  2.94, 2.67    after  2.81, 2.24    after  2.18, 2.03
//   Qalt's processor, ms   before 17.6, 17.2    before 230, 249      before 509, 534
//                          after  16.4, 17.2    after  230, 254      after  491, 515
//   Qalt's page faults     before 50-52         before 1,130-1,140   before 3,310-3,440
//                          after  15            after  26-38         after  200-210
// and 1080p pairs a second 18.9 and 19.9 before, 19.5 and 17.6 after, against 38-45 renders of
// the pair a second. What a 1080p pair costs past its draw is now the deflate at the level the
// files' size needs (some 220 ms of processor, 15 ms of every core) and the reply's
// 11 MB (4-5 ms on the connection's thread, the workers idle): at the render's 22-26 ms, some
// 2 x the render with every core free, and 30 pairs a second would need the draw of one pair
// to run beside the deflate and reply of the one before.

// A PNG's bands are now cut by their rows' cost to deflate rather than their bytes, so that at
// 256 x 144 no band takes twice another's time. Three runs of each build in turns at a load of
// 6-8 (fresh pair over the render of the same run, and its time):
//   256 x 144              1280 x 720          1920 x 1080         1080p pairs a second
//   before 2.48-3.05 x     before 1.99-2.12 x  before 2.03-2.07 x  before 19.3-20.5
//          (2.57-2.80 ms)
//   after  2.16-2.65 x     after  2.08-2.30 x  after  1.87-2.10 x  after  20.0-21.7
//          (2.07-2.37 ms)
// against 38.6-45.5 renders of the 1080p pair a second; at 720p and 1080p the same within the
// swings. Only files of 16 bands or fewer are now cut so (a 256 x 144 frame's 9): a 1080p
// file's 64 bands cut by cost took some 10 % longer than cut by bytes.

// The default camera's lens (focused at 1 km, f/2.8) blurs only surfaces nearer than the near end
// of its sharp band: 0.27 m of planar depth at 256 x 144, 1.4 m at 1280 x 720, 2.0 m at 1920 x
// 1080. Its view of the ground a metre below comes that near only at 1080p, in the lowest 88
// rows, which the blur does change; yet at 720p too the pass kept it (the ground's box lay within
// that distance of the camera) and at both sizes looked at every pixel's depth. A pass now keeps
// it only where a component's box meets the view nearer than that, and looks only at the rows
// of the 16-row strips whose view meets one. Every image byte is the same (Scene, DepthPlanar,
// Segmentation and OpticalFlow as PNG, raw and floats at the three sizes). Timed inside the
// process (medians of 60-300 fresh calls, three runs of each build in turns at a load of 7-9; ms
// from the draw's start, then each stage's own length):
//                  tiles        edges      lens blur  filter     bands        call's end
//   256 x 144   before 0.68-0.76 0.30-0.38 0          0.13-0.15  0.83-1.04    2.00-2.46
//               after  0.66-0.79 0.31-0.37 0          0.12-0.15  0.84-0.95    1.99-2.41
//   1280 x 720  before 11.1-13.0 0.25-0.75 0.23-0.37  0.74-0.95  8.4-11.0     21.5-26.5
//               after  9.6-11.5  0.37-1.02 0          0.64-0.76  6.7-9.2      18.1-22.1
//   1920 x 1080 before 21.5-24.4 0.60-1.87 2.06-2.33  1.47-1.66  16.8-18.8    43.7-48.2
//               after  19.9-22.4 0.64-1.72 1.37-1.67  1.33-1.53  14.0-17.5    39.1-45.6
// the floats' rows done beside the bands, by their end. From outside, three runs of each build in
// turns at a load of 22-24 (the render of the pair, which gains the same, in brackets):
//                          256 x 144            1280 x 720           1920 x 1080
//   fresh pair, ms         before 7.2, 3.4, 3.9 before 52, 31, 34    before 86, 63, 65
//                          after  4.1, 2.8, 3.3 after  41, 24, 33    after  113, 49, 63
//   over the render        before 3.30, 1.96,   before 1.66, 1.70,   before 1.64, 1.72, 2.19
//                                 3.05                 2.46
//                          after  2.64, 2.17,   after  2.22, 2.02,   after  2.84, 2.03, 1.82
//                                 2.81                 2.19
//   Qalt's processor, ms   before 18.6, 17.0,   before 263, 231, 230 before 590, 495, 490
//                                 15.0
//                          after  18.7, 16.4,   after  257, 227, 222 after  515, 489, 459
//                                 15.9
// and 1080p pairs a second 11.5, 15.1, 12.4 before and 13.9, 18.7, 15.8 after (510, 489, 467 ms
// of processor a pair against 516, 482, 450), against 19-41 renders of the pair a second: at
// this load the runs swing by 2 x and the ratios with them; what the timeline shows is a
// millisecond less at 1080p and a third of one at 720p, the blur's scan of every depth.

// A call's conversions now run in its draw's own loop where no effect changes the drawn pixels
// (at 256 x 144 and 1280 x 720; the default camera's lens blurs the lowest rows of the 1080p
// frame, whose conversions still run in a loop of their own after the blur): the PNG's filters,
// then its bands, then the floats' rows, as items handed out after the draw's, so that the render
// workers go from the draw's last items to the filters and on to the bands without sleeping
// between loops and being woken again. A small image's filters take a few rows each (5 at
// 256 x 144 rather than 16), so that the threads the draw's last items leave share them, and an
// item that waits for items under way spins for up to 200 us before it yields. Every image is the
// same (Scene, DepthPlanar, Segmentation and OpticalFlow as PNG, raw and floats at the three
// sizes, by digest against the build before), and so is every file's band layout. Timed inside
// the process at 256 x 144 (medians of 200 calls, us from the call's start; the two builds in
// turns at a load of 9-13):
//            draw's end   filters' end   last band's end   call's end
//   before   1080-1250    1220-1400      2150-2690         2190-2760
//   after    950-1160     1130-1260      1960-2730         2010-2830
// the filters 50-160 us after the draw rather than 120-210, the bands as long as before (the
// heaviest 0.8-1.1 ms of one core). At a load of 17-25 the loop's waiting threads lose as much as
// the wakes saved: the calls' ends moved by no more than the swings (2.0-2.3 ms before, 1.8-2.3
// after). From outside, six runs of each build in turns at a load of 5-30 (fresh pair over the
// render of the same run; the render's own time swung by 3 x between runs):
//                   before, six runs               after, six runs
//   256 x 144       1.26 2.31 2.44 2.59 3.00 3.34  1.38 2.06 2.19 2.21 2.68 2.80
//   1280 x 720      2.14 2.21 2.27 2.38 2.42 2.73  1.82 1.87 1.92 1.93 2.01 2.11
//   1920 x 1080     1.12 1.95 2.01 2.14 2.19 3.13  1.59 1.65 1.73 1.79 2.22 2.38
//   1080p pairs/s   6.0 11.1 11.1 14.2 14.2 14.4   6.8 10.6 12.2 15.0 15.6 17.8
// against 11.8-36.6 renders of the 1080p pair a second: at 720p every run of this build came under
// every run of the one before; at 1080p, which keeps its loops, the same within the swings. Qalt's
// processor a 256 x 144 pair went from 16.0-19.9 ms to 23.2-26.7 (the threads spinning at the
// draw's end and before the bands), at 720p and 1080p the same within the swings. Left out: items
// that yield at once (at a load of 21-22 no sooner than the spin, their filters 400-1000 us after
// the draw), and a spin of up to a millisecond (at a load of 23-25, 29-32 ms of processor a pair
// against 23-24, and calls no sooner). At 256 x 144 a fresh pair is still over twice the render:
// its draw, then the heaviest band's deflate, which cannot begin before the draw's last row is
// drawn while the bands are cut by the whole image's cost, then the reply.

// Tried and left out: a small image's PNG bands cut from its bottom row up as the draw makes its
// rows final, equal shares of its rows (seven at 256 x 144: nine equal shares left the shipped
// world's textured facade larger than the bands cut by the whole image's cost), the draw from the
// bottom row up (the ground's costly rows first), and a call's filters, bands and floats' rows
// handed out among the draw's items as soon as their rows were under way (at 256 x 144 only:
// among a 1280 x 720 draw's items they took an eighth more processor). Every pixel and float was
// the same and no 256 x 144 file of the shipped world larger than both zlib's default level in
// one stream and the build before. Timed inside the process at 256 x 144 (us from the draw's
// start; three runs of each build in turns at a load of 13-16; p10 / median):
//            tiles' end   edges after   filters after   last band after   call's end
//   before   648 / 738    209 / 257     85 / 309        533 / 675         1635 / 2122
//   after    965 / 1135   11 / 15       39 / 60         413 / 681         1653 / 2085
// the bands deflated beside the draw, which they slowed by as much as they saved after it: the
// ground's 21 rows at the bottom, a band of level 7, took a millisecond of one core and ended near
// the draw's end. From outside, six runs of each build in turns at 256 x 144 (load 15-21), against
// the build whose bands take level 7 or 6 by their own bytes alone:
//   fresh pair, ms       before 2.31 2.35 2.38 2.48 2.52 2.53   after 1.93 2.14 2.22 2.27 2.28 2.37
//   over the render      before 1.94 2.10 2.28 2.41 2.41 2.50   after 1.89 2.08 2.13 2.14 2.29 2.35
// but once a band's level went by what the filters find of the whole image (level 5 or 6 for
// much of a frame that is not detailed throughout), which bands cut before the last rows are
// drawn cannot know, the bands took their levels by the rows from their first to the bottom (the
// ground's band alone is detailed, so level 7), and against that build (load 9-15):
//   fresh pair, ms       before 1.58 1.58 1.60 1.63 1.67 1.76   after 1.72 1.74 1.79 1.81 1.86 1.87
//   over the render      before 1.64 1.66 1.71 1.84 1.90 1.92   after 1.76 1.90 1.94 2.01 2.20 2.45
//   Qalt's processor, ms before 17.0-18.9                        after 15.7-17.3
// slower in every run; weighing a band's rows as the whole image's instead left the facade's
// file larger than before. The whole benchmark, three runs of each in turns at a load of 10-21
// (over the render of the run; the render itself swung by 2 x between runs):
//   256 x 144      before 1.39 2.27 2.33    after 2.05 2.06 2.34
//   1280 x 720     before 1.60 1.72 1.91    after 1.55 1.85 1.88
//   1920 x 1080    before 1.21 1.67 1.81    after 1.52 1.88 2.13
//   1080p pairs/s  before 18.6 23.3 29.0    after 17.8 24.1 28.0
// against 25-55 renders of the 1080p pair a second.

// A 1080p cycle timed inside the process (uprobes on the draw, the blur, the PNG's join and the
// reply's writes; one client of outside_rpc_figures.py pairs1080 at the default 60 frames a
// second; medians of 40-80 cycles in ms, three runs of each build in turns at a load of 15-23):
//                        draw        blur       PNG after blur  join        reply's writes  to draw
//   before               41-69       2.9-3.4    20-39           0.53-0.79   5.4-5.7         1.0-1.3
//   after                33-35       2.3-2.5    17-18           0.11-0.13   4.1-4.8         0.7-1.0
// and the whole cycle 71-120 ms before, 59-62 after, with 226-278 page faults a pair before and
// 9-71 after. Qalt fixes the size from which a block is mapped on its own at a MiB, which also
// fixed the heaps' trim at its default of 128 kB: every block between them freed after a call
// (the 600 kB PNG file once its reply went, a draw's hit lists on every worker) left its heap's
// top, which was given back at once and faulted in and cleared by the next call, the workers'
// faults taking the page-table locks beside the draw. A heap now keeps up to a MiB free at its
// top (a heap for each thread that allocates, at most eight for each core; the memory a drone
// adds the same, 0.457 MB against 0.461 in app_memory_bench). The reply's writes are the
// kernel's copy into the socket and its clearing of the pages it takes, at the pace the client
// reads: a plain server sending the same 10.9 MB gave 5.2-6.9 ms a reply in the same minutes,
// and neither a splice of the floats' pages into the socket nor a larger send buffer sent them
// sooner in a test beside it. From outside (pairs1080, the same runs) 12, 12 and 9 pairs a
// second before, 13, 16 and 15 after; this benchmark, three runs of each build in turns at a load
// of 14-41, swung by 2 x with the render:
//   over the render    256 x 144          1280 x 720         1920 x 1080        1080p pairs/s
//   before             1.51 2.47 2.83     1.12 1.57 2.41     1.49 1.60 1.99     11.3 8.6 7.9
//   after              2.70 2.29 1.61     1.84 2.01 1.71     2.22 1.71 1.29     7.2 11.8 10.3
// with 244-422 page faults a 1080p fresh pair before and 196-208 after. Three more runs of each
// in turns at a load of 9-13 (fresh pair in ms, and over the render of the same run):
//                      256 x 144             1280 x 720            1920 x 1080
//   before             2.89 1.99 1.95        25.8 22.3 19.6        50.5 43.6 43.6
//                      (2.13 2.09 1.90 x)    (1.85 2.15 1.87 x)    (1.78 1.75 1.84 x)
//   after              2.83 1.91 1.94        22.7 19.5 18.7        46.7 39.1 39.3
//                      (2.55 1.89 1.83 x)    (1.70 1.82 1.72 x)    (1.55 1.53 1.62 x)
// with 147-217 page faults a 1080p fresh pair before and 69-90 after, and 1080p pairs a second
// 20.9, 23.5, 23.6 before and 22.2, 23.2, 22.8 after (against 33-42 renders of the pair a
// second); from outside at a load of 4-10, 18, 20 and 19 pairs a second before, 19, 21 and 21
// after, beside a plain server's 179-266 replies a second.

// A client reading large images back to back now has the next frame drawn while its call's files
// are made and its reply is sent, and its next call served from that frame (a fresh pair, with
// its game-thread step between calls, is drawn as before). Timed inside the process at a load of
// 29 (one 1080p client, 60 frames a second), a call's draw took about 100 ms and its conversions
// 56 ms, the reply 3.5 ms, and Qalt had some 3.5 cores: the draw ahead gains only where cores
// are idle beside the PNG's last bands, the reply and the client. Runs of the two builds in turns
// (1080p pairs a second, outside_rpc_figures.py pairs1080):
//   load 11-18   before 17 19 20    after 22 25 25
//   load 15-23   before 6 9 7       after 7 13 13
// and in Qalt1080pPairs at a load of 21-33, 0.64 and 0.78 of the render against 0.53 and 0.41,
// with 585-599 ms of Qalt's processor a pair against 613-633; fresh pairs cost the same
// processor and page faults as before at every size (1280 x 720: 326 ms and 46 against 334 and
// 53).

// On this machine the process's threads share the cores with other sessions' (at a load of 16-25
// a woken render worker waited a median 3.3 ms for a core), and Qalt's own threads took turns on
// what it had: every spinning item held a core its fellow items needed. At most two items of the
// render loops now spin at once; the others sleep on the item's signal, or yield, at once. Runs
// of the two builds in turns, three with the build before first and two with it second (load
// 16-25; fresh pair in ms, then Qalt's processor a pair in ms):
//                 256 x 144                1280 x 720              1920 x 1080
//   before        19.9 10.3 7.7 5.1 4.5    134 100 62 48 40        253 182 94 89 80
//                 (48 31 34 33 31)         (427 401 364 354 364)   (848 786 690 717 684)
//   after         14.4 7.0 5.3 6.5 5.4     97 58 46 73 60          186 113 91 95 108
//                 (34 33 27 23 23)         (395 381 329 299 275)   (771 804 722 581 647)
// and 1080p pairs a second 3.6 4.9 10.6 14.5 16.0 before, 6.8 9.5 14.5 13.8 13.7 after: the
// runs' order moved the times by more than the change (each pair's second run was the faster as
// the load fell); the processor a pair fell in nine of the ten pairs at 256 x 144 and 720p and
// in three of the five at 1080p.
// Tried and left out, at a load of 15-21: waits without a signal napping 30 us between looks
// instead of yielding (the same processor), and an uncapped game loop pausing 1 ms before each
// frame (fresh pairs no sooner: the game thread is not what the call waits for).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <msgpack.hpp>

#include "Source/Camera/capture_frame_feed.h"
#include "Source/SimMode/sim_mode_base.h"
#include "Source/vonrel_registration.h"
#include "bench/app/qalt_rpc_bench_util.h"
#include "bench/support/qalt_process.h"
#include "corelib/api/vehicle_sim_interface.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "engine/render/post_process_effects.h"
#include "engine/render/scene_capture_draw.h"
#include "engine/render/scene_renderer.h"
#include "engine/runtime/engine.h"
#include "mavlink/tests/loopback_test_util.h"

namespace qalt {
namespace {

using bench::WireQuery;
using dadizuradu::testing_util::freePort;

const std::vector<WireQuery>& pairQueries() {
  static const std::vector<WireQuery> queries = {{"0", 0, false, true}, {"0", 1, true, false}};
  return queries;
}

std::string settingsOf(uint16_t port, int64_t width, int64_t height) {
  const std::string size =
      R"("Width": )" + std::to_string(width) + R"(, "Height": )" + std::to_string(height);
  return R"({"SettingsVersion": 1.2, "SimMode": "ComputerVision", "ApiServerPort": )" +
         std::to_string(port) + R"(, "CameraDefaults": {"CaptureSettings": [{"ImageType": 0, )" +
         size + R"(}, {"ImageType": 1, )" + size + "}]}}";
}

// Milliseconds of the reference render by pixel count.
std::map<int64_t, double>& renderTimes() {
  static std::map<int64_t, double> times;
  return times;
}

// The Qalt world of this process, its game loop ticked by whoever needs a frame.
engine::UEngine& QaltWorld() {
  static engine::UEngine* engine = [] {
    registerVonrelTypes();
    platform::setProcessCommandLine(
        std::vector<std::string>{"-settings=" + settingsOf(freePort(SOCK_STREAM), 256, 144)});
    engine::FEngineConfig config;
    config.content_root = QALT_SOURCE_CONTENT_DIR;
    config.echo_screen_messages = false;
    auto* started = new engine::UEngine(config);
    if (!started->Start())
      std::abort();
    started->Tick();
    return started;
  }();
  return *engine;
}

// The default camera's frame with its Scene and DepthPlanar views: a pair asked once enables
// them, while this thread runs the game loop.
std::shared_ptr<const CaptureFrame> cameraFrame() {
  engine::UEngine& engine = QaltWorld();
  ASimModeBase* sim_mode = ASimModeBase::getSimMode();
  VehicleSimInterface* vehicle = sim_mode != nullptr && sim_mode->getApiProvider() != nullptr
                                     ? sim_mode->getApiProvider()->getVehicleSimApi("")
                                     : nullptr;
  if (vehicle == nullptr || vehicle->getImageCapture() == nullptr)
    return nullptr;
  std::atomic<bool> done{false};
  std::thread asking([&] {
    std::vector<ImageResult> results;
    vehicle->getImageCapture()->captureImageSet(
        {ImageQuery("0", ImageType::Scene, false, true),
         ImageQuery("0", ImageType::DepthPlanar, true, false)},
        results);
    done = true;
  });
  while (!done) engine.Tick();
  asking.join();
  return CaptureFrameFeed::get().latest();
}

// The processor time of this process so far, user and system, of every thread.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_RenderPair(benchmark::State& state) {
  const std::shared_ptr<const CaptureFrame> frame = cameraFrame();
  const CaptureFrame::View* views[2] = {nullptr, nullptr};
  for (const CaptureFrame::View& view :
       frame != nullptr ? frame->views : std::vector<CaptureFrame::View>()) {
    if (view.kind == 0 || view.kind == 1)
      views[view.kind] = &view;
  }
  if (views[0] == nullptr || views[1] == nullptr) {
    state.SkipWithError("the default camera has no Scene or DepthPlanar view");
    return;
  }
  engine::FRenderView view = views[0]->view;
  view.width = static_cast<int32_t>(state.range(0));
  view.height = static_cast<int32_t>(state.range(1));
  engine::FRHITexture2D textures[2];
  const engine::ESceneCaptureKind kinds[] = {engine::ESceneCaptureKind::Scene,
                                             engine::ESceneCaptureKind::DepthPlanar};
  for (int k = 0; k < 2; ++k)
    textures[k].Resize(view.width, view.height, engine::FLinearColor(0, 0, 0, 1));
  const double cpu_before = processCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // As a call draws a pair: one pass of both kinds, then what the captures' settings do to
    // their pixels (the default camera's lens focus among them).
    std::vector<engine::FRenderOutput> outputs;
    engine::FPostProcessPass post_process(view);
    for (int k = 0; k < 2; ++k) {
      textures[k].PixelsToOverwrite();
      outputs.push_back({kinds[k], &textures[k], nullptr});
      post_process.Add(kinds[k], &textures[k], views[k]->effects);
    }
    post_process.AddDepthOutput(outputs, *frame->scene.snapshot);
    engine::RenderView(frame->scene.snapshot, view, frame->scene.lighting, outputs,
                       &engine::RenderWorkerPool());
    post_process.Apply(&engine::RenderWorkerPool());
    benchmark::ClobberMemory();
  }
  const double ms =
      1e3 * std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["ms_per_pair"] = ms;
  // This process's processor time a pair, its every thread's: beside a Qalt pair's.
  state.counters["cpu_ms_per_pair"] = 1e3 * (processCpuSeconds() - cpu_before) /
                                      static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  renderTimes()[state.range(0) * state.range(1)] = ms;
}

// A blocking connection that reads each reply's bytes and finds its end by walking the msgpack
// framing, decoding nothing but lengths. The walk goes on from where the bytes received so far
// ended, so that a 10 MB reply arriving in many reads is walked once, not again from its start
// after every read.
class ByteClient {
 public:
  explicit ByteClient(uint16_t port) : socket_(bench::LockstepClient::connectWhenListening(port)) {}

  // The bytes of the reply to one call.
  size_t call(const std::string& request) {
    socket_->send(request);
    at_ = 0;
    open_.assign(1, 1);
    while (!walk()) receive();
    const size_t end = at_;
    // Bytes past the reply (none with one call at a time) move to the front.
    std::memmove(buffer_.data(), buffer_.data() + end, filled_ - end);
    filled_ -= end;
    return end;
  }

 private:
  // The buffer only grows and is never cleared: growing it by a megabyte for each read, as a
  // vector's resize does, zeroed that megabyte every time, work of the client's own that was
  // timed as the server's (0.1-0.3 ms of a 256 x 144 call).
  void receive() {
    constexpr size_t kRead = 1 << 20;
    if (buffer_.size() < filled_ + kRead)
      buffer_.resize(filled_ + kRead);
    const ssize_t n = ::recv(socket_->fd(), buffer_.data() + filled_, kRead, 0);
    if (n <= 0)
      throw std::runtime_error("the server closed the connection");
    filled_ += static_cast<size_t>(n);
  }

  uint64_t bigEndian(size_t at, int bytes) const {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | buffer_[at + i];
    return value;
  }

  // Walks whole items from at_ while the buffer holds them; true once the message has ended.
  // open_ holds the items each enclosing array or map still has to come.
  bool walk() {
    while (!open_.empty()) {
      if (open_.back() == 0) {
        open_.pop_back();
        continue;
      }
      // A run of 32-bit floats goes at once.
      while (open_.back() > 0 && at_ + 5 <= filled_ && buffer_[at_] == 0xca) {
        at_ += 5;
        --open_.back();
      }
      if (open_.back() == 0)
        continue;
      size_t length = 0;   // of the item, header included
      uint64_t items = 0;  // an array's or a map's, to walk after its header
      if (!measure(length, items))
        return false;
      at_ += length;
      --open_.back();
      if (items > 0)
        open_.push_back(items);
    }
    return true;
  }

  // The length of the item at at_ (a container's header alone) and the items it holds; false
  // while the buffer does not hold it all yet.
  bool measure(size_t& length, uint64_t& items) const {
    const size_t have = filled_ - at_;
    if (have < 1)
      return false;
    const uint8_t t = buffer_[at_];
    auto sized = [&](int bytes, uint64_t scale, bool container) {
      if (have < 1 + static_cast<size_t>(bytes))
        return false;
      const uint64_t n = bigEndian(at_ + 1, bytes);
      length = 1 + bytes + (container ? 0 : n);
      items = container ? scale * n : 0;
      return have >= length;
    };
    if (t <= 0x7f || t >= 0xe0 || t == 0xc0 || t == 0xc2 || t == 0xc3) {
      length = 1;
      return true;
    }
    if (t >= 0x80 && t <= 0x8f) {
      length = 1;
      items = 2U * (t & 15U);
      return true;
    }
    if (t >= 0x90 && t <= 0x9f) {
      length = 1;
      items = t & 15U;
      return true;
    }
    if (t >= 0xa0 && t <= 0xbf) {
      length = 1 + (t & 31U);
      return have >= length;
    }
    switch (t) {
      case 0xca:
      case 0xce:
      case 0xd2:
        length = 5;
        return have >= length;
      case 0xcb:
      case 0xcf:
      case 0xd3:
        length = 9;
        return have >= length;
      case 0xcc:
      case 0xd0:
        length = 2;
        return have >= length;
      case 0xcd:
      case 0xd1:
        length = 3;
        return have >= length;
      case 0xc4:
      case 0xd9:
        return sized(1, 0, false);
      case 0xc5:
      case 0xda:
        return sized(2, 0, false);
      case 0xc6:
      case 0xdb:
        return sized(4, 0, false);
      case 0xdc:
        return sized(2, 1, true);
      case 0xdd:
        return sized(4, 1, true);
      case 0xde:
        return sized(2, 2, true);
      case 0xdf:
        return sized(4, 2, true);
      default:
        throw std::runtime_error("a reply that is not msgpack");
    }
  }

  std::unique_ptr<bench::LockstepClient> socket_;
  std::vector<uint8_t> buffer_;
  size_t filled_ = 0;  // bytes of buffer_ received and not yet handed out
  // Where the walk of the reply now read has got to.
  size_t at_ = 0;
  std::vector<uint64_t> open_;
};

// A run's processor time and minor page faults so far, from /proc.
struct ProcessCost {
  double cpu_seconds = 0;
  int64_t minor_faults = 0;
};
ProcessCost costOf(const bench::QaltProcess& run) {
  ProcessCost cost;
  cost.cpu_seconds = run.cpuSeconds();
  std::ifstream stat("/proc/" + std::to_string(run.pid()) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The fields after the command's closing parenthesis: state is the first, minflt the eighth.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 0; i < 8 && fields >> field; ++i) {
  }
  cost.minor_faults = std::stoll(field);
  return cost;
}

void BM_QaltFreshPair(benchmark::State& state) {
  const int64_t width = state.range(0), height = state.range(1);
  try {
    const uint16_t port = freePort(SOCK_STREAM);
    bench::QaltProcess run(settingsOf(port, width, height), {"-fps=0"});
    // The first pair enables the kinds.
    msgpack::object_handle first = run.connect(port, std::chrono::seconds(60))
                                       ->call("simGetImages", pairQueries(), std::string(), false);
    ByteClient client(port);
    uint32_t msgid = 0;
    const std::string camera_info =
        bench::request(++msgid, "simGetCameraInfo", std::string("0"), std::string(), false);
    std::chrono::steady_clock::duration spent{};
    const ProcessCost before = costOf(run);
    for (auto _ : state) {
      client.call(camera_info);
      const auto start = std::chrono::steady_clock::now();
      client.call(bench::request(++msgid, "simGetImages", pairQueries(), std::string(), false));
      spent += std::chrono::steady_clock::now() - start;
    }
    const ProcessCost after = costOf(run);
    run.end();
    const auto pairs = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    const double ms = 1e3 * std::chrono::duration<double>(spent).count() / pairs;
    state.counters["ms_per_fresh_pair"] = ms;
    // What Qalt spent on a pair (its camera-info step included), less swayed by the machine's
    // load than the time.
    state.counters["qalt_cpu_ms_per_pair"] = 1e3 * (after.cpu_seconds - before.cpu_seconds) / pairs;
    state.counters["qalt_faults_per_pair"] =
        static_cast<double>(after.minor_faults - before.minor_faults) / pairs;
    const auto reference = renderTimes().find(width * height);
    if (reference != renderTimes().end() && reference->second > 0)
      state.counters["ratio_to_render"] = ms / reference->second;
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

void BM_Qalt1080pPairs(benchmark::State& state) {
  try {
    const uint16_t port = freePort(SOCK_STREAM);
    bench::QaltProcess run(settingsOf(port, 1920, 1080));
    run.connect(port, std::chrono::seconds(60))
        ->call("simGetImages", pairQueries(), std::string(), false);
    ByteClient client(port);
    uint32_t msgid = 0;
    int64_t pairs = 0;
    const ProcessCost before = costOf(run);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
      client.call(bench::request(++msgid, "simGetImages", pairQueries(), std::string(), false));
      ++pairs;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const ProcessCost after = costOf(run);
    run.end();
    const double rate = static_cast<double>(pairs) / seconds;
    state.counters["pairs_per_s"] = rate;
    state.counters["qalt_cpu_ms_per_pair"] = 1e3 * (after.cpu_seconds - before.cpu_seconds) /
                                             static_cast<double>(std::max<int64_t>(pairs, 1));
    // Beside the renders of the same pair a second on every core, from this run.
    const auto reference = renderTimes().find(int64_t{1920} * 1080);
    if (reference != renderTimes().end() && reference->second > 0) {
      state.counters["render_pairs_per_s"] = 1e3 / reference->second;
      state.counters["ratio_to_render"] = rate * reference->second / 1e3;
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

// The three sizes, by width and height.
void Sizes(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"width", "height"})->Args({256, 144})->Args({1280, 720})->Args({1920, 1080});
}
BENCHMARK(BM_RenderPair)->Apply(Sizes)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QaltFreshPair)
    ->Apply(Sizes)
    ->MinTime(2.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Qalt1080pPairs)->MinTime(3.0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qalt
