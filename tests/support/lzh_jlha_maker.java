// Makes an LZH archive with the jLHA library, for the tests of brisko-diz's
// LZH reader: the one maker at hand that writes -lh1-.
//
//   java -cp jlha.jar lzh_jlha_maker.java ARCHIVE METHOD LEVEL UNIXTIME FILE NAME...
//
// Each FILE is stored under NAME with the method (such as -lh1-) and the
// header level, dated UNIXTIME (seconds since 1970, UTC).
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.util.Date;
import jp.gr.java_conf.dangan.util.lha.LhaHeader;
import jp.gr.java_conf.dangan.util.lha.LhaOutputStream;

public class lzh_jlha_maker {
    public static void main(String[] args) throws Exception {
        String method = args[1];
        int level = Integer.parseInt(args[2]);
        Date time = new Date(Long.parseLong(args[3]) * 1000L);
        try (LhaOutputStream out = new LhaOutputStream(new FileOutputStream(args[0]))) {
            for (int i = 4; i + 1 < args.length; i += 2) {
                byte[] data;
                try (FileInputStream in = new FileInputStream(args[i])) {
                    data = in.readAllBytes();
                }
                LhaHeader header = new LhaHeader(args[i + 1], time);
                header.setCompressMethod(method);
                header.setHeaderLevel(level);
                out.putNextEntry(header);
                out.write(data);
                out.closeEntry();
            }
        }
    }
}
