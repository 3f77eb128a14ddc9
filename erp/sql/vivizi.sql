-- A stand-in for the mill's ERP database "vivizi": every object the label station relies on, with
-- keys and indexes as the ERP has them, and a small set of demonstration data. Tests and the demo
-- load this same file into an empty database (scripts/services/mariadb.sh).
--
-- Plans are dated relative to the day the file is loaded, so the demo always has a plan for today
-- and one for tomorrow.

SET NAMES utf8mb4;

-- Display texts of the ERP's coded values, by category.
CREATE TABLE ct_config (
    id INT NOT NULL AUTO_INCREMENT,
    category VARCHAR(64) NOT NULL,
    code VARCHAR(64) NOT NULL,
    display_text VARCHAR(128) NOT NULL,
    PRIMARY KEY (id),
    UNIQUE KEY uk_config_category_code (category, code)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_unicode_ci;

-- Technology sheets: one per yarn batch, parameters as a JSON object {"p<number>": value}.
CREATE TABLE ct_technology (
    id BIGINT NOT NULL AUTO_INCREMENT,
    batch_num VARCHAR(64) NOT NULL,
    spec VARCHAR(128) NOT NULL DEFAULT '',
    parameters_json LONGTEXT NOT NULL CHECK (JSON_VALID(parameters_json)),
    created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (id),
    UNIQUE KEY uk_technology_batch (batch_num)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_unicode_ci;

-- Covering machines; "type" ends in the machine's spindle count.
CREATE TABLE ct_machine (
    id INT NOT NULL AUTO_INCREMENT,
    number VARCHAR(16) NOT NULL,
    type VARCHAR(32) NOT NULL,
    PRIMARY KEY (id),
    UNIQUE KEY uk_machine_number (number)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_unicode_ci;

-- Start plans: one per day, with one detail row per machine.
CREATE TABLE ct_plan (
    id INT NOT NULL AUTO_INCREMENT,
    date_time DATE NOT NULL,
    PRIMARY KEY (id),
    KEY idx_plan_date (date_time)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_unicode_ci;

CREATE TABLE ct_plan_detail (
    id INT NOT NULL AUTO_INCREMENT,
    plan_id INT NOT NULL,
    machine_id INT NOT NULL,
    -- ERP time: seconds since 1970-01-01 00:00:00 UTC (see fnErpInt2DateTime).
    plan_action_time INT NULL,
    plan_action_technology_id BIGINT NULL,
    -- Twist codes of the upper and lower layer: "1" S, "2" Z.
    up_nian VARCHAR(4) NULL,
    down_nian VARCHAR(4) NULL,
    PRIMARY KEY (id),
    UNIQUE KEY uk_plan_detail_machine (machine_id, plan_id),
    KEY idx_plan_detail_plan (plan_id),
    CONSTRAINT fk_plan_detail_plan FOREIGN KEY (plan_id) REFERENCES ct_plan (id),
    CONSTRAINT fk_plan_detail_machine FOREIGN KEY (machine_id) REFERENCES ct_machine (id)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_unicode_ci;

-- Rewound batches and the batches they were rewound from.
CREATE TABLE yt_rewind_cy_info (
    cy_no VARCHAR(64) NOT NULL,
    ori_cy_no VARCHAR(255) NOT NULL DEFAULT '',
    pt_code_s VARCHAR(64) NOT NULL DEFAULT '',
    pt_weight_s VARCHAR(16) NOT NULL DEFAULT '',
    pt_code_z VARCHAR(64) NOT NULL DEFAULT '',
    pt_weight_z VARCHAR(16) NOT NULL DEFAULT '',
    PRIMARY KEY (cy_no)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_unicode_ci;

-- Departments form a tree; managers see the departments they manage and everything below.
CREATE TABLE yt_dept (
    dept_id INT NOT NULL,
    parent_id INT NULL,
    dept_name VARCHAR(64) NOT NULL,
    PRIMARY KEY (dept_id),
    KEY idx_dept_parent (parent_id),
    CONSTRAINT fk_dept_parent FOREIGN KEY (parent_id) REFERENCES yt_dept (dept_id)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_unicode_ci;

CREATE TABLE yt_dept_manager (
    module_name VARCHAR(32) NOT NULL,
    card_no VARCHAR(18) NOT NULL,
    dept_id INT NOT NULL,
    PRIMARY KEY (module_name, card_no, dept_id),
    CONSTRAINT fk_dept_manager_dept FOREIGN KEY (dept_id) REFERENCES yt_dept (dept_id)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_unicode_ci;

-- Staff cards per program; "priv" holds permission names.
CREATE TABLE yt_worker (
    id INT NOT NULL AUTO_INCREMENT,
    card_no VARCHAR(18) NOT NULL,
    worker_name VARCHAR(32) NOT NULL DEFAULT '',
    module_name VARCHAR(32) NOT NULL,
    priv VARCHAR(255) NOT NULL DEFAULT '',
    dept_id INT NULL,
    PRIMARY KEY (id),
    UNIQUE KEY uk_worker_module_card (module_name, card_no),
    KEY idx_worker_dept (dept_id),
    CONSTRAINT fk_worker_dept FOREIGN KEY (dept_id) REFERENCES yt_dept (dept_id)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_unicode_ci;

-- Print records of the inner labels.
CREATE TABLE yt_inside_labels (
    rec_id BIGINT NOT NULL AUTO_INCREMENT,
    rec_time DATETIME NOT NULL,
    card_no VARCHAR(18) NULL,
    worker_name VARCHAR(32) NULL,
    label_type VARCHAR(16) NOT NULL,
    machine_num VARCHAR(16) NOT NULL,
    cy_no VARCHAR(64) NOT NULL DEFAULT '',
    cy_twist VARCHAR(8) NOT NULL DEFAULT '',
    spindles INT NOT NULL DEFAULT 0,
    spindle_bmp VARBINARY(50) NOT NULL,
    -- Up to about 1,560 characters: 104 runs "L01S01~L01S02" of a scattered 312-spindle selection.
    spindles_text VARCHAR(2048) NOT NULL DEFAULT '',
    tube_spec VARCHAR(64) NOT NULL DEFAULT '',
    tube_named_weight INT NOT NULL DEFAULT 0,
    tube_actual_weight INT NOT NULL DEFAULT 0,
    stat_include TINYINT NOT NULL DEFAULT 1,
    strict_mode TINYINT NOT NULL DEFAULT 1,
    PRIMARY KEY (rec_id),
    KEY idx_labels_time (rec_time),
    KEY idx_labels_machine_time (machine_num, rec_time),
    KEY idx_labels_card (card_no),
    KEY idx_labels_worker (worker_name),
    -- Covers the statistics query: a month's rows are read from this index alone.
    KEY idx_labels_stat (rec_time, stat_include, label_type, tube_spec, tube_named_weight, tube_actual_weight,
        spindles, cy_no, cy_twist, machine_num)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_unicode_ci;

-- Every batch number the label station may be asked for: ordinary batches from the technology
-- sheets, rewound batches with their source batches.
CREATE VIEW vwAllCyNo AS
    SELECT t.batch_num AS cy_no, 0 AS is_rewinded, '' AS ori_cy_no FROM ct_technology t
    UNION ALL
    SELECT r.cy_no, 1 AS is_rewinded, r.ori_cy_no FROM yt_rewind_cy_info r;

DELIMITER $$

-- One parameter of a technology sheet; numbers come back as their digits.
CREATE FUNCTION fnJsonValue(p_json LONGTEXT, p_key VARCHAR(64)) RETURNS VARCHAR(1024)
    DETERMINISTIC
BEGIN
    RETURN JSON_UNQUOTE(JSON_EXTRACT(p_json, CONCAT('$.', p_key)));
END$$

-- Display text of a code in a configuration category; NULL when not configured.
CREATE FUNCTION fnConfigStr(p_category VARCHAR(64), p_code VARCHAR(64)) RETURNS VARCHAR(128)
    READS SQL DATA
BEGIN
    DECLARE v_text VARCHAR(128) DEFAULT NULL;
    SELECT display_text INTO v_text FROM ct_config
        WHERE category = p_category AND code = p_code LIMIT 1;
    RETURN v_text;
END$$

-- ERP integer time (seconds since the epoch) as the server's local date-time.
CREATE FUNCTION fnErpInt2DateTime(p_time INT) RETURNS DATETIME
    DETERMINISTIC
BEGIN
    RETURN FROM_UNIXTIME(p_time);
END$$

-- Departments visible to a card of a program: those its holder manages and everything below them;
-- every department when no card is given.
CREATE PROCEDURE yt_spGetWorkerDepts(IN p_app_name VARCHAR(32), IN p_card_no VARCHAR(18))
    READS SQL DATA
BEGIN
    IF p_card_no IS NULL THEN
        SELECT d.dept_id, d.parent_id, d.dept_name FROM yt_dept d ORDER BY d.dept_id;
    ELSE
        WITH RECURSIVE visible AS (
            SELECT d.dept_id, d.parent_id, d.dept_name
            FROM yt_dept d
            JOIN yt_dept_manager m ON m.dept_id = d.dept_id
            WHERE m.module_name = p_app_name AND m.card_no = p_card_no
            UNION
            SELECT c.dept_id, c.parent_id, c.dept_name
            FROM yt_dept c
            JOIN visible v ON c.parent_id = v.dept_id
        )
        SELECT dept_id, parent_id, dept_name FROM visible ORDER BY dept_id;
    END IF;
END$$

DELIMITER ;

-- ---------------------------------------------------------------------------------------------
-- Demonstration data

INSERT INTO ct_config (category, code, display_text) VALUES
    ('工艺原料类型', '1', 'PA6'),
    ('工艺原料类型', '2', 'PA66'),
    ('原料类型', '1', 'FDY'),
    ('原料类型', '2', 'DTY'),
    ('原料类型', '3', 'ATY'),
    ('原料特性', '1', '有光'),
    ('原料特性', '2', '半消光'),
    ('原料特性', '3', '全消光');

-- 1001: single covered, S over Z, two tube colours.
-- 1002: double covered (p302 = 1): both twists are 无.
-- 1003: p294 = 3, an unknown twist code: twist 1 is empty.
-- 1004: both sets S; tube colour named without a code; weight not a number.
-- 1005: single covered, Z over S.
-- 1006: tomorrow's sheet of machine 8002.
-- 1007: a batch number with a quote and a backslash in it.
INSERT INTO ct_technology (id, batch_num, spec, parameters_json) VALUES
    (1001, 'B230613-01', '2070/24F+20D',
     '{"p302":0,"p21":"20D","p294":1,"p14":"70D/24F","p328":1,"p303":2,"p304":2,"p29":"A12红色","p320":28,"p300":2,"p131":"70D/24F","p329":1,"p305":2,"p306":1,"p299":"B07蓝色","p321":30,"p319":"26-32"}'),
    (1002, 'B230613-02', '2040/12F+20D*2',
     '{"p302":1,"p21":"20D","p294":1,"p14":"40D/12F","p328":2,"p303":1,"p304":1,"p29":"C03绿色","p320":26,"p300":2,"p131":"40D/12F","p329":2,"p305":1,"p306":1,"p299":"C03绿色","p321":26,"p319":"24-30"}'),
    (1003, 'B230613-03', '2030/10F+15D',
     '{"p302":0,"p21":"15D","p294":3,"p14":"30D/10F","p328":1,"p303":2,"p304":3,"p29":"D15黄色","p320":"25","p300":2,"p131":"30D/10F","p329":1,"p305":2,"p306":3,"p299":"D16橙色","p321":27,"p319":""}'),
    (1004, 'B230613-04', '2050/24F+30D',
     '{"p302":0,"p21":"30D","p294":1,"p14":"50D/24F","p328":1,"p303":3,"p304":1,"p29":"白色","p320":"约28","p300":1,"p131":"50D/36F","p329":2,"p305":1,"p306":2,"p299":"E01白色","p321":29,"p319":"25-31"}'),
    (1005, 'B230613-05', '2070/48F+40D',
     '{"p302":0,"p21":"40D","p294":2,"p14":"70D/48F","p328":2,"p303":2,"p304":2,"p29":"F20紫色","p320":31,"p300":1,"p131":"70D/48F","p329":2,"p305":2,"p306":2,"p299":"F21粉色","p321":32,"p319":"28-34"}'),
    (1006, 'B230614-01', '2070/24F+20D',
     '{"p302":0,"p21":"20D","p294":2,"p14":"70D/24F","p328":1,"p303":2,"p304":1,"p29":"G08灰色","p320":29,"p300":2,"p131":"70D/24F","p329":1,"p305":2,"p306":1,"p299":"G08灰色","p321":29,"p319":"26-32"}'),
    (1007, 'T230613''\\07', '2070/24F+20D',
     '{"p302":0,"p21":"20D","p294":1,"p14":"70D/24F","p328":1,"p303":2,"p304":2,"p29":"A12红色","p320":28,"p300":2,"p131":"70D/24F","p329":1,"p305":2,"p306":2,"p299":"B07蓝色","p321":30,"p319":"26-32"}');

INSERT INTO ct_machine (id, number, type) VALUES
    (1, '8001', 'CY-192'),
    (2, '8002', 'CY-190'),
    (3, '8003', 'CY-256'),
    (4, '8004', 'CY-288'),
    (5, '8005', 'CY-312'),
    (6, '8006', 'CY-200'),
    (7, '8007', 'CY-256'),
    (8, '8008', 'CY-288'),
    (9, '8009', 'CY-256'),
    (10, '8010', 'CY-312');

INSERT INTO ct_plan (id, date_time) VALUES
    (1, CURDATE()),
    (2, CURDATE() + INTERVAL 1 DAY);

-- Today: 8001-8005 and 8010 start at 08:00; 8007's start lies on the day before the plan's date.
-- Tomorrow: 8002 again (another sheet), and 8008, which has no plan today. 8009 has no plan.
INSERT INTO ct_plan_detail (plan_id, machine_id, plan_action_time, plan_action_technology_id, up_nian, down_nian) VALUES
    (1, 1, UNIX_TIMESTAMP(CURDATE() + INTERVAL 8 HOUR), 1001, '1', '2'),
    (1, 2, UNIX_TIMESTAMP(CURDATE() + INTERVAL 8 HOUR), 1001, '1', '2'),
    (1, 3, UNIX_TIMESTAMP(CURDATE() + INTERVAL 8 HOUR), 1005, '2', '1'),
    (1, 4, UNIX_TIMESTAMP(CURDATE() + INTERVAL 8 HOUR), 1004, '1', '1'),
    (1, 5, UNIX_TIMESTAMP(CURDATE() + INTERVAL 8 HOUR), 1002, '1', '2'),
    (1, 7, UNIX_TIMESTAMP(CURDATE() - INTERVAL 1 DAY + INTERVAL 20 HOUR), 1001, '1', '2'),
    (1, 10, UNIX_TIMESTAMP(CURDATE() + INTERVAL 8 HOUR), 1003, '1', '2'),
    (2, 2, UNIX_TIMESTAMP(CURDATE() + INTERVAL 1 DAY + INTERVAL 8 HOUR), 1006, '2', '2'),
    (2, 8, UNIX_TIMESTAMP(CURDATE() + INTERVAL 1 DAY + INTERVAL 8 HOUR), 1005, '2', '1');

INSERT INTO yt_rewind_cy_info (cy_no, ori_cy_no, pt_code_s, pt_weight_s, pt_code_z, pt_weight_z) VALUES
    ('DT230613-01', 'B230613-01,B230613-05', 'H02黑色', '33', '', ''),
    ('DT230613-02', 'B230613-05', '', '', 'C03绿色', '31'),
    ('DT230613-03', '', 'A12红色', '28', '', ''),
    ('DT230613-04', 'B230699-99', 'A12红色', '28', '', '');

INSERT INTO yt_dept (dept_id, parent_id, dept_name) VALUES
    (1, NULL, '生产部'),
    (2, 1, '包覆车间'),
    (3, 2, '纸管站'),
    (4, 1, '倒筒车间'),
    (5, NULL, '质检部');

-- Card numbers pass the reader's check: digits 11-13 and 14-18 are the third byte and the low 16 bits
-- of the number written by the first ten digits.
INSERT INTO yt_dept_manager (module_name, card_no, dept_id) VALUES
    ('Tubrika', '001234567818824910', 1),
    ('Tubrika', '314159265306458957', 2),
    ('Tubrika', '161803398811315684', 5);

INSERT INTO yt_worker (card_no, worker_name, module_name, priv, dept_id) VALUES
    ('001234567818824910', '张伟', 'Tubrika', '管理用户,解锁设置,打印包覆内标签,打印倒筒内标签,查询与统计', 1),
    ('314159265306458957', '李娜', 'Tubrika', '打印包覆内标签,打印倒筒内标签,查询与统计', 2),
    ('271828182800545156', '王芳', 'Tubrika', '打印包覆内标签', 3),
    ('400000000110710241', '刘洋', 'Tubrika', '打印倒筒内标签', 4),
    ('161803398811315684', '陈静', 'Tubrika', '查询与统计', NULL),
    ('271828182800545156', '王芳', 'YarnWeigh', '称重', 3);
